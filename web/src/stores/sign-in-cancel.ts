// A browser sign-in the user closed is an expected end, not a failure: the wait for its callback
// ends with the native side's cancelled text, which must reach no error card, toast or centre entry.
const CANCELLED_TEXTS = ['OAuth login cancelled', 'Desktop Google OAuth login cancelled']

export const SIGN_IN_CANCELLED = 'Sign-in cancelled.'

/** Thrown in place of the cancelled failure, so callers can tell it apart and show nothing. */
export class SignInCancelledError extends Error {
  constructor() {
    super(SIGN_IN_CANCELLED)
    this.name = 'SignInCancelledError'
  }
}

export function isCancelledSignIn(err: unknown): boolean {
  if (err instanceof SignInCancelledError) return true
  const message = err instanceof Error ? err.message : String(err ?? '')
  return CANCELLED_TEXTS.includes(message.trim())
}
