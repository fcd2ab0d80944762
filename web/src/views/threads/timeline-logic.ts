import type { ProjectThreadTimelineRow } from '@/client/types'

const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
const textOf = (v: unknown): string | null => (typeof v === 'string' ? v : null)

/** "commandExecution · Turn 2": turns are counted from 1 on screen. */
export function rowKindLine(row: ProjectThreadTimelineRow): string {
  return typeof row.turnIndex === 'number' ? `${row.kind} · Turn ${row.turnIndex + 1}` : row.kind
}

/** The command of a command execution, when its payload names one. */
export function rowCommand(row: ProjectThreadTimelineRow): string | null {
  return row.kind === 'commandExecution' ? textOf(asRecord(row.payload).command) : null
}

export type RowBody = { text: string; style: 'output' | 'muted' | 'plain' } | null

/** What a row shows as its body: the first rule that applies. */
export function rowBody(row: ProjectThreadTimelineRow): RowBody {
  const payload = asRecord(row.payload)
  if (row.kind === 'commandExecution') {
    const output = textOf(payload.aggregatedOutput)
    if (output !== null) return { text: output, style: 'output' }
  }
  if (row.kind === 'agentMessage' || row.kind === 'agent_message') {
    const text = textOf(payload.text) ?? row.text
    return text !== null ? { text, style: 'plain' } : null
  }
  if (row.kind === 'reasoning') {
    const summary = Array.isArray(payload.summary) ? payload.summary.map((s) => String(s)).join('\n') : row.text
    return summary !== null ? { text: summary, style: 'muted' } : null
  }
  return row.text !== null && row.text !== undefined ? { text: row.text, style: 'plain' } : null
}

export const payloadJson = (row: ProjectThreadTimelineRow) => JSON.stringify(row.payload ?? null, null, 2) ?? 'null'

/** The title a thread is shown under. */
export const threadTitle = (t: { title: string | null; preview: string | null }) => t.title || t.preview || 'Untitled thread'

export const threadCountText = (n: number) => `${n} ${n === 1 ? 'thread' : 'threads'}`

const DECISION_LABELS: Record<string, string> = {
  accept: 'Accept',
  acceptForSession: 'Accept for session',
  decline: 'Decline',
  cancel: 'Cancel',
}

/** The buttons of an approval: the decisions the request offers, in its order. */
export function approvalChoices(decisions: string[]) {
  return decisions.map((decision) => ({
    decision,
    label: DECISION_LABELS[decision] ?? decision,
    scope: decision === 'acceptForSession' ? 'session' : null,
  }))
}

/** Trimmed text, or null when nothing is left. */
export const orNull = (text: string) => text.trim() || null
