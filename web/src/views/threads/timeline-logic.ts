import type { ProjectThreadApprovalRequest, ProjectThreadSummary, ProjectThreadTimelineRow } from '@/client/records'
import { formatDateTime } from '@/lib/format'
import { fileChanges, type FileChange } from './conversation'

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
  acceptWithExecpolicyAmendment: 'Accept and allow this command',
}

// A decision that carries data (Codex offers an exec-policy amendment as a one-member object) is
// labelled by its member's name; the decision itself goes back unchanged.
function decisionLabel(decision: string): string {
  if (DECISION_LABELS[decision]) return DECISION_LABELS[decision]
  if (decision.startsWith('{')) {
    try {
      const value: unknown = JSON.parse(decision)
      if (value && typeof value === 'object' && !Array.isArray(value)) {
        const [name] = Object.keys(value)
        if (name) return DECISION_LABELS[name] ?? name
      }
    } catch { /* shown as it came */ }
  }
  return decision
}

/** The buttons of an approval: the decisions the request offers, in its order. */
export function approvalChoices(decisions: string[]) {
  return decisions.map((decision) => ({
    decision,
    label: decisionLabel(decision),
    scope: decision === 'acceptForSession' ? 'session' : null,
  }))
}

/** Trimmed text, or null when nothing is left. */
export const orNull = (text: string) => text.trim() || null

/** A status word as a person reads it ("awaiting_approval" is "awaiting approval"). */
export const statusLabel = (status: string) => status.replace(/_/g, ' ')

/**
 * A stored time in the viewer's local form. Stored times carry up to nine fraction digits, more
 * than every engine's date parser takes, so they are cut to milliseconds first.
 */
export const rowTime = (iso: string) => formatDateTime(iso.replace(/(\.\d{3})\d+/, '$1'))

/** Which of the thread's controls can succeed now, and which the composer is. */
export function threadControls(
  thread: Pick<ProjectThreadSummary, 'status' | 'codexThreadId'> | null,
  pendingApprovals: number,
) {
  // A run waiting on an approval is still running: it can be interrupted, not forked or compacted.
  const live = !!thread && (thread.status === 'running' || thread.status === 'awaiting_approval')
  const settled = !!thread && !live
  return {
    live,
    composer: live ? ('steer' as const) : ('send' as const),
    // Codex reads no steer while it waits for an answer; a send waits for the run to end.
    composerOpen: !!thread && pendingApprovals === 0 && (!live || thread.status === 'running'),
    interrupt: live,
    fork: settled && !!thread?.codexThreadId,
    compact: settled && !!thread?.codexThreadId,
  }
}

/**
 * The files a file-change approval would write: Codex names them in the fileChange item it sent
 * before the request (the request itself names only the item). The item is the one the
 * conversation shows: a stored item row, or, during a live run, the item inside an
 * "item/started" or "item/completed" notification; the latest that names files, in the
 * approval's turn (the model may use an id again in a later turn).
 */
export function approvalChanges(approval: ProjectThreadApprovalRequest, timeline: ProjectThreadTimelineRow[]): FileChange[] {
  const own = fileChanges(asRecord(approval.payload).changes)
  if (own.length || !approval.itemId) return own
  for (let i = timeline.length - 1; i >= 0; i--) {
    const row = timeline[i]!
    if (approval.turnIndex !== null && row.turnIndex !== null && row.turnIndex !== approval.turnIndex) continue
    const payload = asRecord(row.payload)
    const notified = row.kind === 'item/started' || row.kind === 'item/completed'
    const item = row.sourceType === 'item' ? payload : notified ? asRecord(payload.item) : null
    const kind = row.sourceType === 'item' ? row.kind : textOf(item?.type)
    if (!item || (kind !== 'fileChange' && kind !== 'file_change') || item.id !== approval.itemId) continue
    const changes = fileChanges(item.changes)
    if (changes.length) return changes
  }
  return []
}

export interface DefaultsChoice {
  value: string
  label: string
}

// The values Codex takes for the closed settings of a thread, with what each does.
const APPROVAL_POLICIES: DefaultsChoice[] = [
  { value: 'untrusted', label: 'untrusted: ask before commands outside the trusted set' },
  { value: 'on-request', label: 'on-request: the model asks when it needs to' },
  { value: 'never', label: 'never: never ask' },
]
const SANDBOX_MODES: DefaultsChoice[] = [
  { value: 'read-only', label: 'read-only' },
  { value: 'workspace-write', label: 'workspace-write' },
  { value: 'danger-full-access', label: 'danger-full-access: no sandbox' },
]
const WEB_SEARCH_MODES: DefaultsChoice[] = [
  { value: 'auto', label: "auto: Codex's own setting" },
  { value: 'disabled', label: 'disabled' },
  { value: 'cached', label: 'cached' },
  { value: 'indexed', label: 'indexed' },
  { value: 'live', label: 'live' },
]

/**
 * The choices of one closed default; a stored value outside them (written by an earlier version
 * or by hand) stays offered, so the select still shows what is saved.
 */
export function defaultsChoices(setting: 'approvalPolicy' | 'sandboxMode' | 'webSearchMode', current: string | null | undefined): DefaultsChoice[] {
  const known = setting === 'approvalPolicy' ? APPROVAL_POLICIES : setting === 'sandboxMode' ? SANDBOX_MODES : WEB_SEARCH_MODES
  const value = current?.trim()
  if (!value || known.some((c) => c.value === value)) return known
  return [...known, { value, label: `${value} (saved, not offered by Codex)` }]
}
