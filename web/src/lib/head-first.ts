// A long list is asked for in two steps (a long session's tabs, the sessions screen): first its first rows, few enough to
// arrive and draw at once, then the whole list, which replaces them. The whole list is asked for
// only once the head is on screen (or failed): its answer, read and drawn on the same thread,
// cannot hold the head's first frame back.

/** Sessions with at least this many tool calls load their tabs head first. */
export const HEAD_FIRST_MIN_CALLS = 400

export interface HeadFirstLoad<T> {
  /** The first rows, or null to ask for the whole list alone. */
  head: (() => Promise<T>) | null
  whole: () => Promise<T>
  /** Whether this load is still the one its screen wants. */
  current: () => boolean
  show: (value: T, complete: boolean) => void
  /** Whether a head is already the whole list (it came back shorter than asked): then it is shown as such and the whole list is not asked for. */
  isWhole?: (head: T) => boolean
}

/** Resolves once the frame after the current one has started, so the current one was painted. */
function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return new Promise((resolve) => setTimeout(resolve, 0))
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))
}

/** Settles when the whole list is shown; rejects with the whole list's failure. */
export async function loadHeadFirst<T>(load: HeadFirstLoad<T>): Promise<void> {
  if (load.head) {
    try {
      const head = await load.head()
      if (load.current() && load.isWhole?.(head)) return load.show(head, true)
      if (load.current()) {
        load.show(head, false)
        await afterNextPaint()
      }
    } catch {
      // The whole list follows all the same.
    }
  }
  if (!load.current()) return
  const value = await load.whole()
  if (load.current()) load.show(value, true)
}
