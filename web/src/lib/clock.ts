// One shared wall clock for the texts that count down to a fixed instant (usage resets): the
// countdown must run between readings, so the views read "now" from here, not the reading's time.
import { getCurrentScope, onScopeDispose, readonly, ref, type Ref } from 'vue'

export const CLOCK_TICK_MS = 30_000

const now = ref(Date.now())
let users = 0
let handle: ReturnType<typeof setInterval> | null = null

/** The current time in milliseconds, renewed every 30 s while any component uses it. */
export function useNow(): Readonly<Ref<number>> {
  now.value = Date.now()
  if (users++ === 0) handle = setInterval(() => (now.value = Date.now()), CLOCK_TICK_MS)
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (--users === 0 && handle !== null) {
        clearInterval(handle)
        handle = null
      }
    })
  }
  return readonly(now)
}
