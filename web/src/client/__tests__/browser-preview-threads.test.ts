import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBrowserPreviewClient } from '@/client/preview/browser-preview-client'
import type { ProjectThreadRuntimeEvent } from '@/client/records'

const PROJECT = 'fixture-project-quorvane'

async function previewWithEvents() {
  const client = createBrowserPreviewClient()
  const events: ProjectThreadRuntimeEvent[] = []
  await client.listenToProjectThreadRuntimeEvents((e) => events.push(e))
  const create = (initialPrompt: string | null, title: string | null = null) =>
    client.createProjectThread({ projectId: PROJECT, worktreeId: null, title, initialPrompt, repoTargetMode: null })
  return { client, events, create }
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('browser preview threads', () => {
  it('a thread without a prompt stays idle with no turns and emits nothing; with one, its first turn completes 350 ms later', async () => {
    const { client, events, create } = await previewWithEvents()
    const quiet = await create('  ')
    expect([quiet.status, quiet.turnCount, quiet.title, quiet.codexThreadId]).toEqual(['idle', 0, 'New project thread', null])
    const started = await create('Refactor it')
    expect([started.status, started.preview, started.itemCount]).toEqual(['running', 'Refactor it', 1])
    await vi.advanceTimersByTimeAsync(349)
    expect(events).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(events.map((e) => [e.threadId, e.eventType, e.status, e.row?.kind])).toEqual([[started.id, 'turn.completed', 'idle', 'agent_message']])
    const detail = await client.getProjectThreadDetail(started.id)
    expect(detail.turns.map((t) => [t.status, t.usageJson])).toEqual([['completed', { inputTokens: 182, outputTokens: 96 }]])
    expect(detail.timeline.map((r) => [r.sequence, r.title])).toEqual([[0, 'You'], [1, 'Codex']])
    expect([detail.thread.status, detail.thread.codexThreadId, detail.thread.itemCount]).toEqual(['idle', `${started.id}-codex`, 2])
    expect((await client.listProjectThreads(PROJECT, false)).map((t) => t.id)).toEqual([started.id, quiet.id])
  })

  it('a message asking for "Approval" opens one instead of completing; declining fails the turn', async () => {
    const { client, events, create } = await previewWithEvents()
    const t = await create(null)
    await client.sendProjectThreadMessage({ threadId: t.id, message: 'Needs APPROVAL first' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(events.map((e) => [e.eventType, e.status])).toEqual([['turn.started', 'running'], ['item/commandExecution/requestApproval', 'awaiting_approval']])
    const approval = events[1]!.approvalRequest!
    expect([approval.command, approval.availableDecisions]).toEqual(['git status', ['accept', 'acceptForSession', 'decline']])
    await expect(client.respondProjectThreadApproval({ threadId: t.id, approvalId: 'nope', decision: 'accept', scope: null }))
      .rejects.toThrow('Project thread approval not found: nope')
    const failed = await client.respondProjectThreadApproval({ threadId: t.id, approvalId: approval.id, decision: 'decline', scope: null })
    expect([failed.status, failed.lastError]).toEqual(['failed', 'Approval declined.'])
    expect(events.slice(2).map((e) => [e.eventType, e.resolvedApprovalId, e.status])).toEqual([
      ['thread.approval.resolved', approval.id, null], ['thread.failed', null, 'failed'],
    ])
    const detail = await client.getProjectThreadDetail(t.id)
    expect([detail.pendingApprovals, detail.turns[0]!.errorText]).toEqual([[], 'Approval declined.'])
  })

  it('an interrupt stops only a running turn, and the turn does not complete afterwards', async () => {
    const { client, events, create } = await previewWithEvents()
    const idle = await create(null)
    await client.interruptProjectThread(idle.id)
    expect(events).toEqual([])
    const t = await create('go')
    const stopped = await client.interruptProjectThread(t.id)
    await vi.advanceTimersByTimeAsync(1000)
    expect(stopped.status).toBe('interrupted')
    expect(events.map((e) => [e.eventType, e.error])).toEqual([['thread.interrupted', 'Interrupted by user.']])
  })

  it.each([
    ['Refactor', null, 'Refactor fork'],
    ['Refactor', '  Mine  ', 'Mine'],
  ])('a fork of %s titled %s is %s, hosted and listed first with a fork row', async (title, given, expected) => {
    const { client, create } = await previewWithEvents()
    const source = await create(null, title)
    const fork = await client.forkProjectThread({ threadId: source.id, title: given })
    expect([fork.title, fork.sourceKind, fork.codexThreadId]).toEqual([expected, 'hosted', `${fork.id}-codex`])
    expect((await client.listProjectThreads(null, false))[0]!.id).toBe(fork.id)
    expect((await client.getProjectThreadDetail(fork.id)).timeline.at(-1)).toMatchObject({ kind: 'thread.forked', text: `Forked from ${title}.` })
  })

  it('a compaction runs for 250 ms and ends with its row; import and missing records fail with their messages', async () => {
    const { client, events, create } = await previewWithEvents()
    const t = await create(null)
    expect((await client.compactProjectThread(t.id)).status).toBe('running')
    await vi.advanceTimersByTimeAsync(250)
    expect(events.map((e) => [e.eventType, e.status, e.row?.title ?? null])).toEqual([['turn.started', 'running', null], ['thread.compacted', 'idle', 'Thread compacted']])

    await expect(client.importProjectThread({ projectId: PROJECT, worktreeId: null, externalThreadId: 'x' }))
      .rejects.toThrow('External project thread not found: x')
    const [external] = await client.listExternalProjectThreads(PROJECT)
    const imported = await client.importProjectThread({ projectId: PROJECT, worktreeId: null, externalThreadId: external!.id })
    expect([imported.sourceKind, imported.codexThreadId, imported.turnCount, imported.itemCount]).toEqual(['imported', external!.id, 1, 2])
    await expect(client.getProjectThreadDetail('gone')).rejects.toThrow('Project thread not found: gone')
    await expect(client.createProjectThread({ projectId: 'p9', worktreeId: null, title: null, initialPrompt: null, repoTargetMode: null }))
      .rejects.toThrow('Managed project not found: p9')
  })
})
