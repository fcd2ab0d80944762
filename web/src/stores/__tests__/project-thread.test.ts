import { beforeEach, describe, expect, it, vi } from 'vitest'
import type {
  ManagedProjectSummary,
  ProjectThreadApprovalRequest,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  ProjectThreadTimelineRow,
} from '@/client/records'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { applyRuntimeEvent, filterThreads, useProjectThreadStore } from '../project-thread'
import { storeWith as withFake, type Handlers } from './fake-client'

const storeWith = (handlers: Handlers) => withFake(useProjectThreadStore, handlers)

const project = (id: string): ManagedProjectSummary => ({
  id, workspaceId: 'ws', displayName: id, canonicalRepoRoot: `/r/${id}`, canonicalGitCommonDir: `/r/${id}/.git`, createdAt: 't', updatedAt: 't',
  lastScannedAt: null, activeWorktreeCount: 0, archivedWorktreeCount: 0, relatedSessionCount: 0,
})
const thread = (id: string, patch: Partial<ProjectThreadSummary> = {}): ProjectThreadSummary => ({
  id, workspaceId: 'ws', projectId: 'p1', projectName: 'p1', worktreeId: null, worktreeName: null, accountId: null, codexThreadId: null,
  title: id, status: 'idle', repoTargetMode: 'project', cwd: '/r/p1', codexHomePath: '/h', model: null, modelProvider: null,
  approvalPolicy: null, sandboxMode: null, webSearchMode: null, reasoningEffort: null, sourceKind: 'hosted', isImported: false,
  isArchived: false, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', lastTurnStartedAt: null,
  lastTurnCompletedAt: null, lastError: null, turnCount: 0, itemCount: 0, preview: null, ...patch,
})
const row = (id: string, sequence = 0): ProjectThreadTimelineRow => ({
  id, sourceType: 'item', turnIndex: 0, sequence, kind: 'agentMessage', title: 'Codex', subtitle: null, text: id, payload: {}, createdAt: 't',
})
const approval = (id: string): ProjectThreadApprovalRequest => ({
  id, threadId: 't1', turnIndex: 0, turnId: null, itemId: null, approvalKind: 'command', reason: null, command: 'ls', cwd: null,
  availableDecisions: ['accept', 'decline'], permissions: null, grantRoot: null, payload: {}, requestedAt: 't',
})
const detail = (t: ProjectThreadSummary, patch: Partial<ProjectThreadDetail> = {}): ProjectThreadDetail => ({
  thread: t, defaults: defaults(t.projectId), turns: [], timeline: [], importRecord: null, pendingApprovals: [], ...patch,
})
const defaults = (projectId: string): ProjectThreadDefaults => ({
  projectId, accountId: null, model: null, approvalPolicy: 'never', sandboxMode: 'workspace-write', webSearchMode: 'auto',
  reasoningEffort: null, repoTargetMode: 'project', additionalDirectories: [], instructionsText: null, updatedAt: 't',
})
const event = (patch: Partial<ProjectThreadRuntimeEvent>): ProjectThreadRuntimeEvent => ({
  threadId: 't1', turnIndex: 0, eventType: 'item/completed', row: null, approvalRequest: null, resolvedApprovalId: null,
  status: null, error: null, emittedAt: '2026-02-02T00:00:00Z', ...patch,
})

/** A workspace of `projects` whose threads are `threads`; details and defaults follow them. */
function workspace(projects: ManagedProjectSummary[], threads: ProjectThreadSummary[], extra: Handlers = {}): Handlers {
  return {
    listManagedProjects: () => projects,
    listProjectThreads: (projectId: string | null, includeArchived: boolean) =>
      filterThreads(threads, projectId, includeArchived),
    getProjectThreadDefaults: (projectId: string) => defaults(projectId),
    listExternalProjectThreads: () => [],
    getProjectThreadDetail: (id: string) => {
      const t = threads.find((x) => x.id === id)
      if (!t) throw new Error(`project thread not found: ${id}`)
      return detail(t)
    },
    ...extra,
  }
}

const titles = () => useNotificationCenterStore().orderedItems.map((i) => i.title)

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('runtime events', () => {
  const listed = thread('t1', { status: 'running', itemCount: 1 })
  const cached = detail(listed, { timeline: [row('r2', 5)], pendingApprovals: [approval('a1')] })
  const cases: [string, ProjectThreadDetail | undefined, Partial<ProjectThreadRuntimeEvent>, (r: ReturnType<typeof applyRuntimeEvent>) => void][] = [
    ['a status lays itself and the time over the list entry and the detail', cached, { status: 'awaiting_approval' }, (r) => {
      expect([r.threads[0]!.status, r.threads[0]!.updatedAt]).toEqual(['awaiting_approval', '2026-02-02T00:00:00Z'])
      expect(r.detail!.thread.status).toBe('awaiting_approval')
    }],
    ['a new row is appended at the end, not sorted by sequence, and counted', cached, { row: row('r1', 1) }, (r) => {
      expect(r.detail!.timeline.map((x) => x.id)).toEqual(['r2', 'r1'])
      expect([r.detail!.thread.itemCount, r.threads[0]!.itemCount]).toEqual([2, 2])
    }],
    ['a row already shown is not added twice', cached, { row: row('r2', 5) }, (r) => {
      expect(r.detail!.timeline.map((x) => x.id)).toEqual(['r2'])
    }],
    ['a new approval is added once', cached, { approvalRequest: approval('a2') }, (r) => {
      expect(r.detail!.pendingApprovals.map((a) => a.id)).toEqual(['a1', 'a2'])
    }],
    ['an approval already pending is not added again', cached, { approvalRequest: approval('a1') }, (r) => {
      expect(r.detail!.pendingApprovals.map((a) => a.id)).toEqual(['a1'])
    }],
    ['a resolved approval leaves the list', cached, { resolvedApprovalId: 'a1', status: 'running' }, (r) => {
      expect(r.detail!.pendingApprovals).toEqual([])
    }],
    ['a run that ended leaves no approval waiting', cached, { status: 'idle' }, (r) => {
      expect([r.detail!.pendingApprovals, r.detail!.thread.status, r.threads[0]!.status]).toEqual([[], 'idle', 'idle'])
    }],
    ['an error becomes the last error of both', cached, { status: 'failed', error: 'boom' }, (r) => {
      expect([r.detail!.thread.lastError, r.threads[0]!.lastError]).toEqual(['boom', 'boom'])
    }],
    ['a thread whose detail was never opened changes only its list status', undefined, { status: 'idle', row: row('r9') }, (r) => {
      expect(r.detail).toBeUndefined()
      expect([r.threads[0]!.status, r.threads[0]!.itemCount]).toEqual(['idle', 1])
    }],
    ['an event for a thread not loaded changes nothing', undefined, { threadId: 'other', status: 'idle' }, (r) => {
      expect(r.threads[0]).toBe(listed)
    }],
  ]
  it.each(cases)('%s', (_, d, patch, check) => {
    check(applyRuntimeEvent([listed], d, event(patch)))
  })

  it('rows already drawn keep their objects when a row is appended', () => {
    const first = row('r1')
    const next = applyRuntimeEvent([listed], detail(listed, { timeline: [first] }), event({ row: row('r2', 1) }))
    expect(next.detail!.timeline[0]).toBe(first)
  })
})

describe('project-thread store', () => {
  it('the overview selects the first project, its defaults, externals and its newest thread\'s detail', async () => {
    const threads = [thread('old', { updatedAt: '2026-01-01T00:00:00Z' }), thread('new', { updatedAt: '2026-03-01T00:00:00Z' }),
      thread('other', { projectId: 'p2', updatedAt: '2026-04-01T00:00:00Z' })]
    const { store, calls } = storeWith(workspace([project('p1'), project('p2')], threads))
    await store.loadOverview()
    expect(calls.find((c) => c[0] === 'listProjectThreads')![1]).toEqual([null, false])
    expect([store.selectedProjectId, store.selectedThreadId, store.selectedDetail?.thread.id]).toEqual(['p1', 'new', 'new'])
    expect(store.filteredThreads.map((t) => t.id)).toEqual(['new', 'old'])
    expect(store.selectedDefaults?.projectId).toBe('p1')

    // Defaults are cached: selecting the project again does not fetch them.
    await store.selectProject('p2')
    await store.selectProject('p1')
    expect(calls.filter((c) => c[0] === 'getProjectThreadDefaults').map((c) => c[1][0])).toEqual(['p1', 'p2'])
  })

  it('without projects nothing is selected and no defaults are asked for', async () => {
    const { store, calls } = storeWith(workspace([], []))
    await store.loadOverview()
    expect([store.selectedProjectId, store.selectedThreadId, store.filteredThreads]).toEqual([null, null, []])
    expect(calls.map((c) => c[0]).sort()).toEqual(['listManagedProjects', 'listProjectThreads'])
  })

  it('archived threads are listed only with the flag; the flag fetches nothing itself', async () => {
    const threads = [thread('a', { isArchived: true }), thread('b')]
    const { store, calls } = storeWith({ ...workspace([project('p1')], threads), listProjectThreads: () => threads })
    await store.loadOverview()
    const before = calls.length
    expect(store.filteredThreads.map((t) => t.id)).toEqual(['b'])
    store.includeArchived = true
    expect(store.filteredThreads.map((t) => t.id).sort()).toEqual(['a', 'b'])
    expect(calls.length).toBe(before)
  })

  it('a created thread is listed, loaded and selected; a send replaces the entry and reloads the detail', async () => {
    const threads = [thread('t1')]
    const { store, calls } = storeWith(workspace([project('p1')], threads, {
      createProjectThread: (input: { title: string }) => {
        const created = thread('t2', { title: input.title, updatedAt: '2026-05-01T00:00:00Z' })
        threads.push(created)
        return created
      },
      sendProjectThreadMessage: () => thread('t2', { status: 'running', updatedAt: '2026-05-02T00:00:00Z' }),
    }))
    await store.loadOverview()
    const input = { projectId: 'p1', worktreeId: null, title: 'T', initialPrompt: 'go', repoTargetMode: 'project' }
    await store.createThread(input)
    expect(calls.find((c) => c[0] === 'createProjectThread')![1]).toEqual([input])
    expect([store.selectedThreadId, store.filteredThreads.map((t) => t.id), store.isMutating]).toEqual(['t2', ['t2', 't1'], false])

    const loads = calls.filter((c) => c[0] === 'getProjectThreadDetail').length
    await store.sendMessage({ threadId: 't2', message: 'again' })
    expect(calls.filter((c) => c[0] === 'getProjectThreadDetail').length).toBe(loads + 1)
    expect(store.isSending).toBe(false)
  })

  it.each([
    ['saveDefaults', 'setProjectThreadDefaults', 'Thread defaults save failed', (s: any) => s.saveDefaults(defaults('p1'))],
    ['createThread', 'createProjectThread', 'Thread creation failed', (s: any) => s.createThread({ projectId: 'p1', worktreeId: null, title: null, initialPrompt: null, repoTargetMode: 'project' })],
    ['importThread', 'importProjectThread', 'Thread import failed', (s: any) => s.importThread({ projectId: 'p1', worktreeId: null, externalThreadId: 'x' })],
    ['sendMessage', 'sendProjectThreadMessage', 'Thread message failed', (s: any) => s.sendMessage({ threadId: 't1', message: 'm' })],
    ['steerThread', 'steerProjectThread', 'Thread steer failed', (s: any) => s.steerThread({ threadId: 't1', message: 'm' })],
    ['interruptThread', 'interruptProjectThread', 'Thread interrupt failed', (s: any) => s.interruptThread('t1')],
    ['forkThread', 'forkProjectThread', 'Thread fork failed', (s: any) => s.forkThread({ threadId: 't1', title: null })],
    ['compactThread', 'compactProjectThread', 'Thread compaction failed', (s: any) => s.compactThread('t1')],
    ['renameThread', 'renameProjectThread', 'Thread rename failed', (s: any) => s.renameThread({ threadId: 't1', title: 'x' })],
    ['archiveThread', 'archiveProjectThread', 'Thread archive failed', (s: any) => s.archiveThread('t1')],
    ['unarchiveThread', 'unarchiveProjectThread', 'Thread unarchive failed', (s: any) => s.unarchiveThread('t1')],
  ])('%s: a refusal is reported as "%s"\'s failure under its title and clears the busy flags', async (_, method, title, run) => {
    const refusal = 'project thread is already running: t1'
    const { store } = storeWith(workspace([project('p1')], [thread('t1')], { [method]: () => Promise.reject(new Error(refusal)) }))
    await store.loadOverview()
    await expect(run(store)).rejects.toThrow(refusal)
    expect(titles()).toEqual([title])
    expect(useNotificationCenterStore().orderedItems[0]!.message).toBe(refusal)
    expect([store.isMutating, store.isSending]).toEqual([false, false])
  })

  it('a refused approval answer is reported and the detail is read again, so no stale prompt stays', async () => {
    let pending = [approval('a1')]
    const { store, calls } = storeWith(workspace([project('p1')], [thread('t1')], {
      getProjectThreadDetail: () => detail(thread('t1'), { pendingApprovals: pending }),
      respondProjectThreadApproval: () => Promise.reject(new Error('project thread approval not found: a1')),
    }))
    await store.loadOverview()
    expect(store.selectedDetail!.pendingApprovals).toHaveLength(1)
    pending = []
    await expect(store.respondApproval({ threadId: 't1', approvalId: 'a1', decision: 'accept', scope: null })).rejects.toThrow()
    expect(titles()).toEqual(['Approval response failed'])
    expect(store.selectedDetail!.pendingApprovals).toEqual([])
    expect(calls.filter((c) => c[0] === 'getProjectThreadDetail')).toHaveLength(2)
  })

  it('subscribes once, applies events to the cached detail and stops on request', async () => {
    let handler: ((e: ProjectThreadRuntimeEvent) => void) | null = null
    const stop = vi.fn()
    const { store, calls } = storeWith(workspace([project('p1')], [thread('t1')], {
      listenToProjectThreadRuntimeEvents: (h: (e: ProjectThreadRuntimeEvent) => void) => {
        handler = h
        return stop
      },
    }))
    await store.loadOverview()
    await Promise.all([store.startRuntimeEvents(), store.startRuntimeEvents()])
    await store.startRuntimeEvents()
    expect(calls.filter((c) => c[0] === 'listenToProjectThreadRuntimeEvents')).toHaveLength(1)
    const before = calls.length
    handler!(event({ row: row('r1'), status: 'running' }))
    expect([store.selectedDetail!.timeline.map((r) => r.id), store.filteredThreads[0]!.status]).toEqual([['r1'], 'running'])
    expect(calls.length).toBe(before)
    await store.stopRuntimeEvents()
    expect(stop).toHaveBeenCalledTimes(1)
  })

  it('gives back the message of a run that failed, once; not that of a run that ended well', async () => {
    let handler: ((e: ProjectThreadRuntimeEvent) => void) | null = null
    const { store } = storeWith(workspace([project('p1')], [thread('t1'), thread('t2')], {
      sendProjectThreadMessage: (input: { threadId: string }) => thread(input.threadId, { status: 'running' }),
      listenToProjectThreadRuntimeEvents: (h: (e: ProjectThreadRuntimeEvent) => void) => {
        handler = h
        return () => {}
      },
    }))
    await store.loadOverview()
    await store.startRuntimeEvents()
    await store.sendMessage({ threadId: 't1', message: 'Fix the build' })
    await store.sendMessage({ threadId: 't2', message: 'Write the notes' })
    handler!(event({ threadId: 't1', eventType: 'thread.approval.resolved', status: 'running' }))
    handler!(event({ threadId: 't1', eventType: 'thread.failed', status: 'failed', error: 'codex binary was not found on PATH' }))
    handler!(event({ threadId: 't2', eventType: 'thread.idle', status: 'idle' }))
    expect([store.takeReturnedMessage('t1'), store.takeReturnedMessage('t1'), store.takeReturnedMessage('t2')]).toEqual(['Fix the build', null, null])
  })
})
