// Whether a session has token usage to show. Codex Desktop and some older files write no token
// counts at all: such a session shows "no usage data", never "0 tokens" or a 0 % share that
// would read as measured.
export function hasUsageData(session: { totalTokens?: number | null }): boolean {
  const n = Number(session.totalTokens)
  return Number.isFinite(n) && n > 0
}
