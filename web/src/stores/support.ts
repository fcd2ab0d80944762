import { inject } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'

/** The page's one client; stores take it by injection, never create one. */
export function injectClient(): DesktopClient {
  const client = inject(DESKTOP_CLIENT_KEY, null)
  if (!client) throw new Error('No desktop client was provided.')
  return client
}

const CLOCK_JUMP_MS = 60_000

/**
 * A periodic timer that skips a tick after the wall clock jumped (sleep,
 * clock change), so a waking machine does not fire a burst of stale work.
 */
export function startWallClockInterval(tick: () => void, intervalMs: number): () => void {
  let previous = Date.now()
  const handle = setInterval(() => {
    const now = Date.now()
    const drift = Math.abs(now - previous - intervalMs)
    previous = now
    if (drift > CLOCK_JUMP_MS) return
    tick()
  }, intervalMs)
  return () => clearInterval(handle)
}
