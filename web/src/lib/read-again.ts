// A read asked for while earlier work it would race is still running (a first load, or the same
// read) is kept, not dropped: that work may have begun reading before the change the ask is for,
// so the read follows once the work is done. Asks made meanwhile are one read.

export interface ReadAgain {
  /** Reads now, or, while `busy`, once after the running work settles. */
  ask(): Promise<void>
  /** The running work is done: an ask made meanwhile reads now (unless other work runs by now). */
  settled(): void
}

export function readAgainAfter(busy: () => boolean, read: () => Promise<void>): ReadAgain {
  let asked = false
  return {
    ask() {
      if (busy()) {
        asked = true
        return Promise.resolve()
      }
      asked = false
      return read()
    },
    settled() {
      if (!asked || busy()) return
      asked = false
      void read()
    },
  }
}
