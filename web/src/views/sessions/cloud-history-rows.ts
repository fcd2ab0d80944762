// The cloud history's rows: one per session, its versions under it, named from the local store
// where this device holds the session (the page's loaded rows, else the names the native side put
// on the cloud's records), else by the session id the cloud record carries.
import type { CloudSessionSummary } from '@/client/records'

/** What the local store says of a session this device holds. */
export interface LocalSessionName {
  title: string
  projectName: string
  toolCalls: number
}

export interface CloudSessionRow {
  sessionId: string
  /** Newest first; the first is the version the row opens. */
  versions: CloudSessionSummary[]
  title: string
  projectName: string | null
  /** The counts the row can vouch for, or null when none are known. */
  counts: string | null
}

const instant = (s: CloudSessionSummary) => Date.parse(s.updatedAt ?? s.committedAt ?? s.startedAt ?? '') || 0

function countsOf(newest: CloudSessionSummary, local: LocalSessionName | undefined): string | null {
  if (local) return `Tool calls ${local.toolCalls}`
  // A version the cloud has not worked through yet reports zeros it does not mean.
  if (newest.turnCount > 0 || newest.toolCallCount > 0) return `Turns ${newest.turnCount} · Tool calls ${newest.toolCallCount}`
  return null
}

/** Groups the listed versions by session, in the order each session first appears. */
export function cloudSessionRows(
  versions: readonly CloudSessionSummary[],
  local: ReadonlyMap<string, LocalSessionName>,
): CloudSessionRow[] {
  const bySession = new Map<string, CloudSessionSummary[]>()
  for (const v of versions) {
    const list = bySession.get(v.sessionId)
    if (list) list.push(v)
    else bySession.set(v.sessionId, [v])
  }
  return [...bySession].map(([sessionId, list]) => {
    const sorted = list.length > 1 ? [...list].sort((a, b) => instant(b) - instant(a)) : list
    const known = local.get(sessionId)
    // Every version of a session carries the same names.
    const newest = sorted[0]!
    const title = known?.title.trim() || newest.localTitle?.trim() || sessionId
    const project = known?.projectName.trim() || newest.localProjectName?.trim() || null
    return {
      sessionId,
      versions: sorted,
      title,
      // A session titled after its project is named once.
      projectName: project && project.toLowerCase() !== title.toLowerCase() ? project : null,
      counts: countsOf(newest, known),
    }
  })
}
