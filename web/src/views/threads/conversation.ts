import type { ProjectThreadTimelineRow as Row, ProjectThreadTurnRecord as Turn } from '@/client/records'

/**
 * A thread's timeline as a person reads it: each turn's prompt, then what Codex said, thought and
 * ran, the files it changed, the approvals it asked for with their answers, and what went wrong.
 * The app-server's bookkeeping (starts and ends, token counts, rate limits, status and read-state
 * changes, streamed pieces) is folded into the entry it belongs to or left to the "Show events"
 * view, which lists every stored row as it came.
 */
export type ConversationEntry =
  | { type: 'prompt'; key: string; turnIndex: number; text: string; compaction: boolean }
  | { type: 'user'; key: string; turnIndex: number | null; text: string }
  | { type: 'agent'; key: string; turnIndex: number | null; text: string }
  | { type: 'reasoning'; key: string; turnIndex: number | null; text: string }
  | {
      type: 'command'
      key: string
      turnIndex: number | null
      command: string
      output: string | null
      status: string | null
      exitCode: number | null
    }
  | { type: 'fileChange'; key: string; turnIndex: number | null; changes: FileChange[]; status: string | null }
  | {
      type: 'approval'
      key: string
      turnIndex: number | null
      approvalKind: 'command' | 'file_change' | 'permissions'
      subject: string | null
      reason: string | null
      changes: FileChange[]
      answer: string | null
    }
  | { type: 'error'; key: string; turnIndex: number | null; text: string }
  | { type: 'notice'; key: string; turnIndex: number | null; text: string }

export type FileChange = { path: string; kind: string; diff: string | null }

const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
const textOf = (v: unknown): string | null => (typeof v === 'string' ? v : null)
const numberOf = (v: unknown): number | null => (typeof v === 'number' ? v : null)

/** The text parts of a user message's content, joined. */
function contentText(content: unknown): string {
  if (!Array.isArray(content)) return ''
  return content
    .map((part) => textOf(asRecord(part).text))
    .filter((t): t is string => t !== null)
    .join('\n')
}

export function fileChanges(value: unknown): FileChange[] {
  if (!Array.isArray(value)) return []
  return value.map((c) => {
    const change = asRecord(c)
    const kind = change.kind
    return {
      path: textOf(change.path) ?? '',
      kind: textOf(kind) ?? textOf(asRecord(kind).type) ?? 'update',
      diff: textOf(change.diff),
    }
  })
}

const DECISION_WORDS: Record<string, string> = {
  accept: 'Accepted',
  acceptForSession: 'Accepted for the session',
  decline: 'Declined',
  cancel: 'Cancelled',
  acceptWithExecpolicyAmendment: 'Accepted, and the command allowed from now on',
}

/** What an answer to an approval did, in words. */
export function answerWords(decision: string): string {
  if (DECISION_WORDS[decision]) return DECISION_WORDS[decision]
  if (decision.startsWith('{')) {
    try {
      const [name] = Object.keys(asRecord(JSON.parse(decision)))
      if (name) return DECISION_WORDS[name] ?? name
    } catch {
      /* the decision as it came */
    }
  }
  return decision
}

// Codex's status words of a command or file change, as a person reads them.
const ITEM_STATUS_WORDS: Record<string, string> = {
  inProgress: 'running',
  completed: 'completed',
  failed: 'failed',
  declined: 'declined',
}

/** A command's or file change's status in words; an unknown word is shown as it came. */
export function itemStatusText(status: string): string {
  return ITEM_STATUS_WORDS[status] ?? status
}

const APPROVAL_KINDS: Record<string, 'command' | 'file_change' | 'permissions'> = {
  'item/commandExecution/requestApproval': 'command',
  'item/fileChange/requestApproval': 'file_change',
  'item/permissions/requestApproval': 'permissions',
}

// The input a compaction's turn is stored with (the native side's fixed text).
const COMPACTION_INPUT = 'Compact thread history'

/**
 * Builds the conversation from the timeline, taking in only the rows appended since its last
 * call when the timeline grew (a live run appends one row per event, and the long timelines of
 * old threads must not be read again for each).
 */
export class ConversationBuilder {
  private taken = 0
  private lastRow: Row | undefined
  private byTurn = new Map<number | null, ConversationEntry[]>()
  private turnOrder: (number | null)[] = []
  private items = new Map<string, { turn: number | null; at: number }>()
  private approvals = new Map<string, { turn: number | null; at: number }>()
  private lastTurn: number | null = null

  /**
   * `failure` is the thread's last error when it is "failed": the live event that says so comes
   * before the turn records do (they arrive with the next detail load), and the reason must show.
   */
  build(rows: Row[], turns: Turn[], failure: string | null = null): ConversationEntry[] {
    const grown = this.taken <= rows.length && (this.taken === 0 || rows[this.taken - 1] === this.lastRow)
    if (!grown) this.reset()
    for (let i = this.taken; i < rows.length; i++) this.take(rows[i]!)
    this.taken = rows.length
    this.lastRow = rows[rows.length - 1]
    return this.assemble(turns, failure)
  }

  private reset() {
    this.taken = 0
    this.lastRow = undefined
    this.byTurn = new Map()
    this.turnOrder = []
    this.items = new Map()
    this.approvals = new Map()
    this.lastTurn = null
  }

  private group(turn: number | null): ConversationEntry[] {
    let entries = this.byTurn.get(turn)
    if (!entries) {
      entries = []
      this.byTurn.set(turn, entries)
      this.turnOrder.push(turn)
    }
    return entries
  }

  private push(turn: number | null, entry: ConversationEntry) {
    const entries = this.group(turn)
    entries.push(entry)
    return entries.length - 1
  }

  private take(row: Row) {
    // A row of no turn (a fork's note) stays where it came, after the turn before it.
    const turn = row.turnIndex ?? this.lastTurn
    this.lastTurn = turn
    const payload = asRecord(row.payload)
    if (row.sourceType === 'item') return this.takeItem(row, turn, payload)
    // A live run sends its items inside the notifications' rows (the item rows come with the next
    // load of the detail, and then fold into the same entries).
    if (row.kind === 'item/started' || row.kind === 'item/completed') {
      const item = asRecord(payload.item)
      if (typeof item.type === 'string') this.takeItem({ ...row, kind: item.type, subtitle: null, text: null }, turn, item)
      return
    }

    const key = row.id
    const approvalKind = APPROVAL_KINDS[row.kind]
    if (approvalKind) {
      const itemId = textOf(payload.itemId)
      const id = textOf(payload.approvalId) ?? itemId
      const item = itemId ? this.items.get(`${turn}:${itemId}`) : undefined
      const changesOf = item ? this.byTurn.get(item.turn)?.[item.at] : undefined
      const at = this.push(turn, {
        type: 'approval',
        key,
        turnIndex: turn,
        approvalKind,
        subject: textOf(payload.command) ?? textOf(payload.grantRoot),
        reason: textOf(payload.reason),
        changes: changesOf?.type === 'fileChange' ? changesOf.changes : [],
        answer: null,
      })
      if (id) this.approvals.set(id, { turn, at })
      return
    }
    switch (row.kind) {
      case 'thread.approval.resolved': {
        const found = this.approvals.get(textOf(payload.approvalId) ?? '')
        const decision = textOf(payload.decision)
        const entries = found ? this.byTurn.get(found.turn) : undefined
        const asked = found && entries ? entries[found.at] : undefined
        if (asked?.type === 'approval' && decision) entries![found!.at] = { ...asked, answer: answerWords(decision) }
        return
      }
      case 'error': {
        const error = asRecord(payload.error)
        const message = textOf(error.message) ?? textOf(payload.message)
        if (!message) return
        // A failure Codex is about to retry is no failure yet.
        if (payload.willRetry === true) this.push(turn, { type: 'notice', key, turnIndex: turn, text: `Retrying: ${message}` })
        else this.push(turn, { type: 'error', key, turnIndex: turn, text: message })
        return
      }
      case 'turn/completed': {
        const end = asRecord(payload.turn)
        const message = textOf(asRecord(end.error).message)
        if (end.status === 'failed' && message) this.push(turn, { type: 'error', key, turnIndex: turn, text: message })
        return
      }
      case 'thread.compacted':
        this.push(turn, { type: 'notice', key, turnIndex: turn, text: 'History compacted' })
        return
      case 'thread.forked':
        this.push(turn, { type: 'notice', key, turnIndex: turn, text: 'Forked from another thread; its history is above' })
        return
      case 'thread.events.omitted':
        this.push(turn, {
          type: 'notice',
          key,
          turnIndex: turn,
          text: `${numberOf(payload.omittedEvents) ?? 'Some'} events of this turn were not stored (${textOf(payload.reason) ?? 'the run reached its limit'})`,
        })
        return
      default:
        return
    }
  }

  private takeItem(row: Row, turn: number | null, payload: Record<string, unknown>) {
    const key = row.id
    let entry: ConversationEntry | null = null
    switch (row.kind) {
      case 'user_message':
      case 'userMessage': {
        // The turn's prompt is shown from its turn; only input added to a running turn is its own entry.
        if (row.subtitle !== 'Steered input') return
        entry = { type: 'user', key, turnIndex: turn, text: contentText(payload.content) || (row.text ?? '') }
        break
      }
      case 'agentMessage':
      case 'agent_message':
        entry = { type: 'agent', key, turnIndex: turn, text: textOf(payload.text) ?? row.text ?? '' }
        break
      case 'plan':
        entry = { type: 'agent', key, turnIndex: turn, text: textOf(payload.text) ?? row.text ?? '' }
        break
      case 'reasoning': {
        const summary = Array.isArray(payload.summary) ? payload.summary.map(String).join('\n') : (row.text ?? '')
        if (!summary.trim()) return
        entry = { type: 'reasoning', key, turnIndex: turn, text: summary }
        break
      }
      case 'commandExecution':
      case 'command_execution':
        entry = {
          type: 'command',
          key,
          turnIndex: turn,
          command: textOf(payload.command) ?? row.text ?? '',
          output: textOf(payload.aggregatedOutput),
          status: textOf(payload.status),
          exitCode: numberOf(payload.exitCode),
        }
        break
      case 'fileChange':
      case 'file_change':
        entry = { type: 'fileChange', key, turnIndex: turn, changes: fileChanges(payload.changes), status: textOf(payload.status) }
        break
      case 'contextCompaction':
        entry = { type: 'notice', key, turnIndex: turn, text: 'Context compacted' }
        break
      case 'webSearch':
        entry = { type: 'notice', key, turnIndex: turn, text: `Searched the web${textOf(payload.query) ? `: ${payload.query}` : ''}` }
        break
      case 'mcpToolCall':
        entry = { type: 'notice', key, turnIndex: turn, text: `Tool ${textOf(payload.server) ?? ''}${textOf(payload.tool) ? `.${payload.tool}` : ''}` }
        break
      default:
        return
    }
    // Codex sends an item when it starts and again when it is done: one entry, the latest state.
    // Ids are the model's, which may use one again in a later turn.
    const itemId = textOf(payload.id)
    const itemKey = itemId ? `${turn}:${itemId}` : null
    const known = itemKey ? this.items.get(itemKey) : undefined
    const entries = known ? this.byTurn.get(known.turn) : undefined
    if (known && entries) {
      entries[known.at] = { ...entry, key: entries[known.at]!.key }
      return
    }
    const at = this.push(turn, entry)
    if (itemKey) this.items.set(itemKey, { turn, at })
  }

  private assemble(turns: Turn[], failure: string | null): ConversationEntry[] {
    const out: ConversationEntry[] = []
    const byIndex = new Map(turns.map((t) => [t.turnIndex, t]))
    const order = [...this.turnOrder]
    for (const t of turns) if (!this.byTurn.has(t.turnIndex)) order.push(t.turnIndex)
    order.sort((a, b) => (a ?? -1) - (b ?? -1))
    const last = order[order.length - 1]
    for (const index of order) {
      const stored = index === null ? undefined : byIndex.get(index)
      // The last turn of a failed thread fails with the thread's reason until its record says so.
      const turn = stored && index === last && failure && !stored.errorText ? { ...stored, status: 'failed', errorText: failure } : stored
      const entries = this.byTurn.get(index) ?? []
      if (turn && index !== null) {
        const compaction = turn.inputText === COMPACTION_INPUT
        out.push({ type: 'prompt', key: `turn-${index}`, turnIndex: index, text: turn.inputText, compaction })
      }
      for (const e of entries) out.push(e)
      if (turn && index !== null && turn.errorText) {
        const shown = entries.some((e) => e.type === 'error' && e.text === turn.errorText)
        if (!shown && turn.status === 'failed')
          out.push({ type: 'error', key: `turn-${index}-error`, turnIndex: index, text: turn.errorText })
        else if (turn.status === 'interrupted')
          out.push({ type: 'notice', key: `turn-${index}-end`, turnIndex: index, text: turn.errorText })
      }
    }
    return out
  }
}
