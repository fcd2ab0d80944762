// Keeps the open screens in step with capture: the native watcher sends
// "session-capture-completed" each time it stored what Codex wrote, and the
// sessions list, the dashboard and an open session detail load again, once per burst of events (Codex
// writes many lines a second while it works). The reloads are silent, so the
// list keeps its rows, scroll position and selection, and the detail its tab and scroll.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Remover, SessionCaptureProgress } from '@/client/records'
import { useDashboardStore } from './dashboard'
import { useSessionStore } from './session'
import { injectClient } from './support'

/** A reload waits this long after the last event of a burst... */
export const CAPTURE_QUIET_MS = 800
/** ...but never longer than this after the burst's first event. */
export const CAPTURE_MAX_WAIT_MS = 3000

export const useLiveCaptureStore = defineStore('live-capture', () => {
  const client = injectClient()
  const sessions = useSessionStore()
  const dashboard = useDashboardStore()
  let remover: Remover | null = null
  let subscribing = false
  let timer: ReturnType<typeof setTimeout> | null = null
  let burstStartedAt: number | null = null
  /** How far the capture passes of start-up got (null until one tells). */
  const startProgress = ref<SessionCaptureProgress | null>(null)
  let progressRemover: Remover | null = null

  function reload() {
    timer = null
    burstStartedAt = null
    // Only what has been loaded is kept fresh; a screen opened later loads for itself.
    if (sessions.browserSnapshot) void sessions.loadBrowser({ silent: true })
    if (sessions.detailSnapshot) void sessions.refreshDetail()
    if (dashboard.snapshot) void dashboard.load({ taskContext: 'background' }).catch(() => {})
  }

  function onCaptured() {
    const now = Date.now()
    burstStartedAt ??= now
    if (timer) clearTimeout(timer)
    const wait = Math.max(0, Math.min(CAPTURE_QUIET_MS, burstStartedAt + CAPTURE_MAX_WAIT_MS - now))
    timer = setTimeout(reload, wait)
  }

  async function startListeners() {
    if (remover || subscribing) return
    subscribing = true
    try {
      remover = await client.listenToSessionCaptureEvents(onCaptured)
    } finally {
      subscribing = false
    }
  }

  /** Listens from the very start of the page: the native side sends these while it starts up. */
  async function startProgressListener() {
    if (progressRemover) return
    progressRemover = await client.listenToSessionCaptureProgress((progress) => (startProgress.value = progress))
  }

  function stopListeners() {
    remover?.()
    remover = null
    progressRemover?.()
    progressRemover = null
    if (timer) clearTimeout(timer)
    timer = null
    burstStartedAt = null
  }

  return { startProgress, startListeners, startProgressListener, stopListeners }
})
