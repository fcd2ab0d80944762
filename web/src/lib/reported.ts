/**
 * Lets a route start a store action without handling its failure itself. The stores report
 * their own failures (a toast, a notice, the screen's error strip) and then reject, for the
 * callers that must know; a route has nothing to add, and a form keeps what the user typed.
 * Settles once the action has, so a route may still wait for it.
 */
export function reported(action: Promise<unknown>): Promise<void> {
  return action.then(
    () => undefined,
    () => undefined,
  )
}
