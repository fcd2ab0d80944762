/** Ids of toasts, entries and error records: creation time, "-", random hex digits. */
export function makeId(): string {
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`
}

export function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message
  }
  return String(failure)
}
