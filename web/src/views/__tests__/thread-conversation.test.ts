import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import type { ProjectThreadTimelineRow, ProjectThreadTurnRecord } from '@/client/records'
import { ConversationBuilder, itemStatusText, type ConversationEntry } from '@/views/threads/conversation'
import { approvalChanges, rowTime, statusLabel, threadControls } from '@/views/threads/timeline-logic'

// A run of the real Codex CLI 0.177.3 through `codex app-server` (four turns: one with an approved
// command, a follow-up, a compaction and an interrupted one), turned into the rows and turns the
// native side stores for it: an event per notification or approval request, an item row per item,
// a resolution row per answer.
// The tests run from web/.
const TRANSCRIPT = path.resolve(process.cwd(), '../tests/fixtures/realdata/codex-sessions/generated-codex-0.177.3/app-server/app-server-stdio-transcript.jsonl')

type Msg = { id?: unknown; method?: string; params?: Record<string, unknown>; result?: Record<string, unknown> }

function storedRun(): { rows: ProjectThreadTimelineRow[]; turns: ProjectThreadTurnRecord[] } {
  const rows: ProjectThreadTimelineRow[] = []
  const turns: ProjectThreadTurnRecord[] = []
  const asked = new Map<unknown, string>()
  let turn = -1
  const add = (sourceType: string, kind: string, payload: unknown) =>
    rows.push({ id: `${sourceType}-${rows.length}`, sourceType, turnIndex: turn, sequence: rows.length, kind, title: kind,
      subtitle: null, text: null, payload, createdAt: '2026-12-15T19:44:41.123456789+00:00' })
  for (const line of readFileSync(TRANSCRIPT, 'utf8').split('\n').filter(Boolean)) {
    const { dir, msg } = JSON.parse(line) as { dir: string; msg: Msg }
    if (dir === 'c2s') {
      if (msg.method === 'turn/start' || msg.method === 'thread/compact/start') {
        turn += 1
        const input = (msg.params?.input as { text: string }[] | undefined)?.[0]?.text ?? 'Compact thread history'
        turns.push({ turnIndex: turn, turnId: null, status: 'completed', inputText: input, startedAt: null, completedAt: null, usageJson: null, errorText: null })
      } else if (msg.result?.decision !== undefined && asked.has(msg.id)) {
        add('event', 'thread.approval.resolved', { approvalId: asked.get(msg.id), decision: msg.result.decision, scope: null })
      }
      continue
    }
    if (!msg.method) continue
    add('event', msg.method, msg.params ?? {})
    if (msg.id !== undefined) asked.set(msg.id, String(msg.params?.itemId))
    const item = msg.params?.item as { type?: string } | undefined
    if (item && typeof item === 'object') add('item', item.type ?? 'item', item)
  }
  turns[turns.length - 1] = { ...turns[turns.length - 1]!, status: 'interrupted', errorText: 'Interrupted by user.' }
  return { rows, turns }
}

const brief = (e: ConversationEntry) => {
  switch (e.type) {
    case 'command':
      return `command: ${e.command} -> ${e.output?.trim()} (${e.exitCode})`
    case 'approval':
      return `approval ${e.approvalKind}: ${e.subject} -> ${e.answer}`
    case 'fileChange':
      return `files: ${e.changes.map((c) => c.path).join(', ')}`
    case 'prompt':
      return `${e.compaction ? 'compaction' : 'prompt'} ${e.turnIndex + 1}: ${e.text}`
    default:
      return `${e.type}: ${e.text}`
  }
}

describe('the conversation of a thread', () => {
  it('reads as the run went: prompts, thoughts, the command with its output and approval, answers, the ends', () => {
    const { rows, turns } = storedRun()
    const entries = new ConversationBuilder().build(rows, turns)
    expect(entries.map(brief)).toEqual([
      'prompt 1: Create a file named devel.txt and say hello',
      'reasoning: **Running a command**',
      "command: /bin/bash -lc 'touch devel.txt && echo hello-from-mock' -> hello-from-mock (0)",
      "approval command: /bin/bash -lc 'touch devel.txt && echo hello-from-mock' -> Accepted",
      'agent: Done: the command printed hello.',
      'prompt 2: Thanks, now just answer briefly',
      'agent: Done: the command printed hello.',
      'compaction 3: Compact thread history',
      'notice: Context compacted',
      'prompt 4: SLOW please think for a long time',
      'notice: Interrupted by user.',
    ])
    // Every stored row is still there for "Show events": the conversation only chose among them.
    expect(rows.length).toBeGreaterThan(60)
  })

  it('reads a live run from its notification rows alone, as the page receives it', () => {
    const { rows, turns } = storedRun()
    const live = rows.filter((r) => r.sourceType === 'event')
    expect(new ConversationBuilder().build(live, turns)).toEqual(new ConversationBuilder().build(rows, turns))
  })

  it('takes in appended rows as a fresh build would, and starts afresh for another timeline', () => {
    const { rows, turns } = storedRun()
    const builder = new ConversationBuilder()
    const half = Math.floor(rows.length / 2)
    builder.build(rows.slice(0, half), turns)
    const grown = builder.build(rows, turns)
    expect(grown).toEqual(new ConversationBuilder().build(rows, turns))
    const other = storedRun()
    expect(builder.build(other.rows.slice(0, 10), other.turns)).toEqual(new ConversationBuilder().build(other.rows.slice(0, 10), other.turns))
  })

  const row = (kind: string, patch: Partial<ProjectThreadTimelineRow>): ProjectThreadTimelineRow => ({
    id: kind, sourceType: 'event', turnIndex: 0, sequence: 0, kind, title: kind, subtitle: null, text: null, payload: {}, createdAt: 't', ...patch,
  })
  const turn = (patch: Partial<ProjectThreadTurnRecord>): ProjectThreadTurnRecord => ({
    turnIndex: 0, turnId: null, status: 'failed', inputText: 'Fix it', startedAt: null, completedAt: null, usageJson: null, errorText: null, ...patch,
  })

  it.each([
    ['a turn that never reached Codex shows the prompt and why', [],
      turn({ errorText: 'codex binary was not found on PATH; install Codex CLI or set CODEX_BIN' }),
      ['prompt 1: Fix it', 'error: codex binary was not found on PATH; install Codex CLI or set CODEX_BIN']],
    ['a failure announced live, before the turn record says so, shows the thread\'s reason', [],
      turn({ status: 'running' }), ['prompt 1: Fix it', 'error: codex binary was not found on PATH; install Codex CLI or set CODEX_BIN'],
      'codex binary was not found on PATH; install Codex CLI or set CODEX_BIN'],
    ['an error Codex reported is shown once, not again from the turn',
      [row('error', { payload: { error: { message: 'usage limit reached' }, willRetry: false } })], turn({ errorText: 'usage limit reached' }),
      ['prompt 1: Fix it', 'error: usage limit reached']],
    ['an error Codex retries is a notice', [row('error', { payload: { error: { message: 'stream dropped' }, willRetry: true } })],
      turn({ status: 'completed' }), ['prompt 1: Fix it', 'notice: Retrying: stream dropped']],
    ['steered input is the user\'s own entry; Codex\'s echo of a prompt is not',
      [row('userMessage', { sourceType: 'item', payload: { type: 'userMessage', id: 'u1', content: [{ type: 'text', text: 'Fix it' }] } }),
        row('user_message', { id: 's', sourceType: 'item', subtitle: 'Steered input', payload: { type: 'userMessage', content: [{ type: 'text', text: 'Also the tests' }] } })],
      turn({ status: 'completed' }), ['prompt 1: Fix it', 'user: Also the tests']],
    ['a file change lists its files, its start and end one entry',
      [row('fileChange', { id: 'f1', sourceType: 'item', payload: { id: 'fc', changes: [{ path: 'a.ts', kind: { type: 'add' }, diff: '+x' }] } }),
        row('fileChange', { id: 'f2', sourceType: 'item', payload: { id: 'fc', changes: [{ path: 'a.ts', kind: { type: 'add' }, diff: '+x' }, { path: 'b.ts', kind: { type: 'update' }, diff: '-y' }] } })],
      turn({ status: 'completed' }), ['prompt 1: Fix it', 'files: a.ts, b.ts']],
    ['an exec-policy answer says what it allowed',
      [row('item/commandExecution/requestApproval', { payload: { itemId: 'c1', command: 'touch x' } }),
        row('thread.approval.resolved', { payload: { approvalId: 'c1', decision: '{"acceptWithExecpolicyAmendment":{"execpolicy_amendment":["touch","x"]}}' } })],
      turn({ status: 'completed' }), ['prompt 1: Fix it', 'approval command: touch x -> Accepted, and the command allowed from now on']],
  ])('%s', (_, rows, t, expected, failure?: string) => {
    expect(new ConversationBuilder().build(rows as ProjectThreadTimelineRow[], [t], failure ?? null).map(brief)).toEqual(expected)
  })
})

describe('the thread\'s controls', () => {
  it.each([
    ['idle, never run', { status: 'idle', codexThreadId: null }, 0, { composer: 'send', composerOpen: true, interrupt: false, fork: false, compact: false }],
    ['idle', { status: 'idle', codexThreadId: 'c' }, 0, { composer: 'send', composerOpen: true, interrupt: false, fork: true, compact: true }],
    ['running', { status: 'running', codexThreadId: 'c' }, 0, { composer: 'steer', composerOpen: true, interrupt: true, fork: false, compact: false }],
    ['the first turn running', { status: 'running', codexThreadId: null }, 0, { composer: 'steer', composerOpen: true, interrupt: true, fork: false, compact: false }],
    ['awaiting an approval', { status: 'awaiting_approval', codexThreadId: 'c' }, 1, { composer: 'steer', composerOpen: false, interrupt: true, fork: false, compact: false }],
    ['failed', { status: 'failed', codexThreadId: 'c' }, 0, { composer: 'send', composerOpen: true, interrupt: false, fork: true, compact: true }],
    ['interrupted in its first turn, Codex thread kept', { status: 'interrupted', codexThreadId: 'c' }, 0, { composer: 'send', composerOpen: true, interrupt: false, fork: true, compact: true }],
  ])('%s', (_, thread, approvals, expected) => {
    expect(threadControls(thread, approvals)).toMatchObject(expected)
  })

  it('reads statuses and stored times as a person does', () => {
    expect(statusLabel('awaiting_approval')).toBe('awaiting approval')
    expect([itemStatusText('inProgress'), itemStatusText('declined'), itemStatusText('somethingNew')]).toEqual(['running', 'declined', 'somethingNew'])
    expect(rowTime('2026-12-15T19:44:41.123456789+00:00')).toBe(new Date(Date.UTC(2026, 11, 15, 19, 44, 41, 123)).toLocaleString())
  })

  it('shows the files of a file-change approval from the item Codex sent before it', () => {
    const item: ProjectThreadTimelineRow = { id: 'item-1', sourceType: 'item', turnIndex: 0, sequence: 1, kind: 'fileChange', title: '', subtitle: null,
      text: null, payload: { id: 'fc-1', changes: [{ path: '/r/a.ts', kind: { type: 'update', move_path: null }, diff: '@@\n-a\n+b' }] }, createdAt: 't' }
    const approval = { id: 'fc-1', threadId: 't', turnIndex: 0, turnId: null, itemId: 'fc-1', approvalKind: 'file_change', reason: null, command: null,
      cwd: null, availableDecisions: ['accept'], permissions: null, grantRoot: null, payload: { itemId: 'fc-1' }, requestedAt: 't' }
    expect(approvalChanges(approval, [item])).toEqual([{ path: '/r/a.ts', kind: 'update', diff: '@@\n-a\n+b' }])
    expect(approvalChanges({ ...approval, itemId: 'other' }, [item])).toEqual([])
  })

  // During a live run the page has only the notifications: the item rides inside them.
  const notified = (kind: string, turnIndex: number, id: string, path: string | null): ProjectThreadTimelineRow => ({
    id: `${kind}-${turnIndex}-${path}`, sourceType: 'event', turnIndex, sequence: 1, kind, title: kind, subtitle: null, text: null, createdAt: 't',
    payload: { item: { type: 'fileChange', id, status: 'inProgress', changes: path ? [{ path, kind: { type: 'add' }, diff: 'patched line 9\n' }] : [] } },
  })
  const liveApproval = { id: 'call_9', threadId: 't', turnIndex: 1, turnId: 'turn-2', itemId: 'call_9', approvalKind: 'file_change', reason: null,
    command: null, cwd: null, availableDecisions: ['accept', 'decline'], permissions: null, grantRoot: null, payload: { itemId: 'call_9' }, requestedAt: 't' }
  it.each([
    ['the started item of a live run', [notified('item/started', 1, 'call_9', '/w/patched-9.txt')], ['/w/patched-9.txt']],
    ['a later notification that names no files keeps the files named before',
      [notified('item/started', 1, 'call_9', '/w/patched-9.txt'), notified('item/completed', 1, 'call_9', null)], ['/w/patched-9.txt']],
    ['the same id in an earlier turn is another item', [notified('item/started', 0, 'call_9', '/w/old.txt')], []],
    ['another item of the turn', [notified('item/started', 1, 'call_8', '/w/other.txt')], []],
  ])('an approval card names its files from %s', (_name, rows, paths) => {
    expect(approvalChanges(liveApproval, rows).map((c) => c.path)).toEqual(paths)
  })
})
