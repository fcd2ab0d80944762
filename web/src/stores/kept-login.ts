// A switch (and an OpenCode add) saves a live login no saved account held before replacing it, so
// no login is lost; the user is told what it is saved as.
export const KEPT_LOGIN_SUFFIX = ' (previous live login)'

interface Named {
  id: string
  displayName: string
}

/** The saved account an account change kept the replaced live login as; null when it kept none. */
export function keptLoginName(before: readonly Named[], after: readonly Named[]): string | null {
  const known = new Set(before.map((a) => a.id))
  return after.find((a) => !known.has(a.id) && a.displayName.endsWith(KEPT_LOGIN_SUFFIX))?.displayName ?? null
}

export const keptLoginText = (name: string) => `The login that was live is kept as the saved account "${name}".`
