// One shared wall clock for the texts that count down to a fixed instant (usage resets): the
// countdown must run between readings, so the views read "now" from here, not the reading's time.
// The tick only renews what depends on the clock; the time itself is read when it is asked for, so
// a text worked out again for a new reading between two ticks counts from that moment, not from
// the last tick (a window of 7,200 s pushed 25 s after a tick would read "2h 01m").
import { customRef, getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'

export const CLOCK_TICK_MS = 30_000

const tick = ref(Date.now())
const now = customRef<number>((track) => ({
  get: () => {
    track()
    return Math.max(tick.value, Date.now())
  },
  set: () => {},
}))
let users = 0
let handle: ReturnType<typeof setInterval> | null = null

/** The current time in milliseconds; what reads it is renewed every 30 s while any component uses it. */
export function useNow(): Readonly<Ref<number>> {
  tick.value = Date.now()
  if (users++ === 0) handle = setInterval(() => (tick.value = Date.now()), CLOCK_TICK_MS)
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (--users === 0 && handle !== null) {
        clearInterval(handle)
        handle = null
      }
    })
  }
  return now
}
