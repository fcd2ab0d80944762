// Project threads of the browser preview: a turn completes by itself after a few hundred
// milliseconds unless its message asks for an approval, so the Threads screen can be used with
// no Codex CLI behind it.
import type {
  CreateProjectThreadInput,
  ExternalCodexThreadSummary,
  ForkProjectThreadInput,
  ImportProjectThreadInput,
  ProjectThreadApprovalRequest,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  SendProjectThreadMessageInput,
  SteerProjectThreadInput,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  ProjectThreadTimelineRow,
  ProjectThreadTurnRecord,
  RenameProjectThreadInput,
  RespondProjectThreadApprovalInput,
} from '@/client/records'
import { CODEX_HOME, PREVIEW_ROOT } from '@/fixtures'
import { copy, type PreviewState } from './state'

const nowIso = () => new Date().toISOString()
const fail = (message: string): never => {
  throw new Error(message)
}

type RowSeed = Pick<ProjectThreadTimelineRow, 'id' | 'kind' | 'title'> & Partial<ProjectThreadTimelineRow>

export function createThreadMethods(s: PreviewState, emit: (payload: ProjectThreadRuntimeEvent) => void) {
  const pm = s.projectManager
  const pt = s.projectThreads

  // Ids made from the clock stay unique when two are made within one millisecond.
  let lastStamp = 0
  const stamp = () => (lastStamp = Math.max(Date.now(), lastStamp + 1))

  const liveAccount = () => s.codexAccounts.currentAuth?.id ?? 'current-live-auth'
  const projectOrFail = (id: string) => pm.projects.find((p) => p.id === id) ?? fail(`Managed project not found: ${id}`)
  const threadOrFail = (id: string) => pt.threads.find((t) => t.id === id) ?? fail(`Project thread not found: ${id}`)
  const detailOf = (id: string): ProjectThreadDetail => {
    const thread = threadOrFail(id)
    return (pt.detailsByThreadId[id] ??= {
      thread: copy(thread), defaults: copy(defaultsFor(thread.projectId)), turns: [], timeline: [], importRecord: null,
      pendingApprovals: [],
    })
  }

  const defaultsFor = (projectId: string): ProjectThreadDefaults =>
    (pt.defaultsByProjectId[projectId] ??= {
      projectId, accountId: liveAccount(), model: 'gpt-5.4', approvalPolicy: 'never', sandboxMode: 'workspace-write',
      webSearchMode: 'auto', reasoningEffort: 'medium', repoTargetMode: 'project', additionalDirectories: [],
      instructionsText: null, updatedAt: nowIso(),
    })

  const row = (d: ProjectThreadDetail, seed: RowSeed): ProjectThreadTimelineRow => ({
    sourceType: 'item', turnIndex: null, subtitle: null, text: null, payload: { text: seed.text ?? null },
    createdAt: nowIso(), ...seed, sequence: d.timeline.length,
  })
  const turn = (turnIndex: number, turnId: string, inputText: string): ProjectThreadTurnRecord => ({
    turnIndex, turnId, status: 'running', inputText, startedAt: nowIso(), completedAt: null, usageJson: null, errorText: null,
  })
  const finish = (t: ProjectThreadTurnRecord | undefined, status: string, usage: [number, number] | null, errorText: string | null = null) => {
    if (!t) return
    Object.assign(t, {
      status, completedAt: nowIso(), errorText,
      usageJson: usage ? { inputTokens: usage[0], outputTokens: usage[1] } : t.usageJson,
    })
  }

  // The summary and its copy inside the detail change together.
  const touch = (thread: ProjectThreadSummary, patch: Partial<ProjectThreadSummary>) => {
    Object.assign(thread, patch, { updatedAt: nowIso() })
    const d = pt.detailsByThreadId[thread.id]
    if (d) {
      thread.turnCount = d.turns.length
      thread.itemCount = d.timeline.length
      d.thread = copy(thread)
    }
  }

  const event = (threadId: string, eventType: string, extra: Partial<ProjectThreadRuntimeEvent>) =>
    emit(copy<ProjectThreadRuntimeEvent>({
      threadId, turnIndex: null, eventType, row: null, approvalRequest: null, resolvedApprovalId: null,
      status: null, error: null, emittedAt: nowIso(), ...extra,
    }))

  const lastTurn = (d: ProjectThreadDetail) => d.turns[d.turns.length - 1]

  // A turn that was interrupted or answered in the meantime is left as it is.
  function completeLater(threadId: string, delayMs: number, turnIndex: number, seed: RowSeed, usage: [number, number]) {
    setTimeout(() => {
      const thread = pt.threads.find((t) => t.id === threadId)
      const d = pt.detailsByThreadId[threadId]
      const t = d?.turns.find((x) => x.turnIndex === turnIndex)
      if (!thread || !d || t?.status !== 'running') return
      const added = row(d, { turnIndex, ...seed })
      d.timeline.push(added)
      finish(t, 'completed', usage)
      touch(thread, { status: 'idle', codexThreadId: thread.codexThreadId ?? `${threadId}-codex`, lastTurnCompletedAt: nowIso() })
      event(threadId, seed.kind === 'thread.compacted' ? 'thread.compacted' : 'turn.completed', { turnIndex, row: added, status: 'idle' })
    }, delayMs)
  }

  function addThread(thread: ProjectThreadSummary, detail: ProjectThreadDetail) {
    pt.threads.unshift(thread)
    pt.detailsByThreadId[thread.id] = detail
    touch(thread, {})
    return copy(thread)
  }

  const baseThread = (id: string, projectId: string, patch: Partial<ProjectThreadSummary>): ProjectThreadSummary => {
    const project = projectOrFail(projectId)
    return {
      id, workspaceId: 'local', projectId, projectName: project.displayName, worktreeId: null, worktreeName: null,
      accountId: liveAccount(), codexThreadId: null, title: null, status: 'idle', repoTargetMode: 'project',
      cwd: project.canonicalRepoRoot, codexHomePath: '', model: null, modelProvider: 'openai', approvalPolicy: null,
      sandboxMode: null, webSearchMode: null, reasoningEffort: null, sourceKind: 'hosted', isImported: false,
      isArchived: false, createdAt: nowIso(), updatedAt: nowIso(), lastTurnStartedAt: null, lastTurnCompletedAt: null,
      lastError: null, turnCount: 0, itemCount: 0, preview: null, ...patch,
    }
  }

  return {
    getProjectThreadDefaults: async (projectId: string) => copy(defaultsFor(projectId)),
    setProjectThreadDefaults: async (defaults: ProjectThreadDefaults) => {
      pt.defaultsByProjectId[defaults.projectId] = { ...copy(defaults), updatedAt: nowIso() }
      return copy(pt.defaultsByProjectId[defaults.projectId]!)
    },
    listProjectThreads: async (projectId?: string | null, includeArchived?: boolean) =>
      copy(
        pt.threads
          .filter((t) => (!projectId || t.projectId === projectId) && (includeArchived === true || !t.isArchived))
          .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)),
      ),
    getProjectThreadDetail: async (threadId: string) => copy(detailOf(threadId)),
    listExternalProjectThreads: async (projectId: string) => {
      const root = pm.projects.find((p) => p.id === projectId)?.canonicalRepoRoot ?? '/tmp/project'
      const list: ExternalCodexThreadSummary[] = (pt.externalByProjectId[projectId] ??= [{
        id: `${projectId}-external-1`, title: 'Imported Codex thread', cwd: root,
        sourcePath: `${CODEX_HOME}/sessions/2026/04/20/rollout-2026-04-20T09-00-00-${projectId}-external-1.jsonl`,
        startedAt: '2026-04-20T09:00:00.000Z', updatedAt: '2026-04-20T09:22:00.000Z',
        preview: 'Pick up the refactor where we left off.', isArchived: false,
      }])
      return copy(list)
    },

    createProjectThread: async (input: CreateProjectThreadInput) => {
      const project = projectOrFail(input.projectId)
      const worktree = pm.worktrees.find((w) => w.id === input.worktreeId)
      const defaults = defaultsFor(project.id)
      const id = `fixture-thread-${stamp()}`
      const prompt = (input.initialPrompt ?? '').trim()
      const thread = baseThread(id, project.id, {
        worktreeId: worktree?.id ?? null, worktreeName: worktree?.name ?? null,
        accountId: input.accountId ?? defaults.accountId ?? liveAccount(),
        title: input.title || 'New project thread', status: prompt ? 'running' : 'idle',
        repoTargetMode: input.repoTargetMode ?? (worktree ? 'worktree' : defaults.repoTargetMode),
        cwd: worktree?.path ?? project.canonicalRepoRoot,
        codexHomePath: `${PREVIEW_ROOT}/codex-runtime/${project.id}/${input.accountId ?? 'current-live-auth'}`,
        model: input.model ?? defaults.model, approvalPolicy: input.approvalPolicy ?? defaults.approvalPolicy,
        sandboxMode: input.sandboxMode ?? defaults.sandboxMode, webSearchMode: input.webSearchMode ?? defaults.webSearchMode,
        reasoningEffort: input.reasoningEffort ?? defaults.reasoningEffort,
        preview: prompt || null, lastTurnStartedAt: prompt ? nowIso() : null,
      })
      const detail: ProjectThreadDetail = {
        thread: copy(thread), defaults: copy(defaults), turns: [], timeline: [], importRecord: null, pendingApprovals: [],
      }
      if (prompt) {
        detail.turns.push(turn(0, `turn-${id}-0`, prompt))
        detail.timeline.push(row(detail, { id: `timeline-${id}-0`, kind: 'user_message', title: 'You', text: prompt, turnIndex: 0 }))
        completeLater(id, 350, 0, {
          id: `timeline-${id}-1`, kind: 'agent_message', title: 'Codex',
          text: 'Fixture thread completed the first turn and persisted it for resume.',
        }, [182, 96])
      }
      return addThread(thread, detail)
    },

    importProjectThread: async (input: ImportProjectThreadInput) => {
      const external = (pt.externalByProjectId[input.projectId] ?? []).find((e) => e.id === input.externalThreadId) ??
        fail(`External project thread not found: ${input.externalThreadId}`)
      const project = projectOrFail(input.projectId)
      const worktree = pm.worktrees.find((w) => w.id === input.worktreeId)
      const id = `fixture-imported-thread-${stamp()}`
      const thread = baseThread(id, project.id, {
        worktreeId: input.worktreeId ?? null, worktreeName: worktree?.name ?? null,
        accountId: input.accountId ?? liveAccount(), codexThreadId: external.id, title: input.title || external.title,
        repoTargetMode: input.worktreeId ? 'worktree' : 'project', cwd: external.cwd,
        codexHomePath: `${PREVIEW_ROOT}/codex-runtime/${project.id}/imports`, model: 'gpt-5.4', approvalPolicy: 'never',
        sandboxMode: 'workspace-write', webSearchMode: 'auto', reasoningEffort: 'medium', sourceKind: 'imported',
        isImported: true, preview: external.preview,
      })
      const inputText = external.preview || 'Imported thread'
      const detail: ProjectThreadDetail = {
        thread: copy(thread), defaults: copy(defaultsFor(project.id)), turns: [], timeline: [], pendingApprovals: [],
        importRecord: { sourceCodexHome: CODEX_HOME, sourceThreadId: external.id, sourcePath: external.sourcePath, importedAt: nowIso() },
      }
      const first = turn(0, `${id}-turn-0`, inputText)
      finish(first, 'completed', [120, 80])
      detail.turns.push(first)
      detail.timeline.push(row(detail, { id: `${id}-user-0`, kind: 'user_message', title: 'You', subtitle: 'Imported from Codex', text: inputText, turnIndex: 0 }))
      detail.timeline.push(row(detail, {
        id: `${id}-assistant-0`, kind: 'agent_message', title: 'Codex', subtitle: 'Imported history',
        text: 'This imported thread is now hosted inside Quorvane.', turnIndex: 0,
      }))
      return addThread(thread, detail)
    },

    sendProjectThreadMessage: async (input: SendProjectThreadMessageInput) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const n = d.turns.length
      const message = String(input.message ?? '')
      d.turns.push(turn(n, `${thread.id}-turn-${n}`, message))
      const userRow = row(d, { id: `${thread.id}-user-${n}`, kind: 'user_message', title: 'You', text: message, turnIndex: n })
      d.timeline.push(userRow)
      touch(thread, { status: 'running', preview: message, lastTurnStartedAt: nowIso() })
      event(thread.id, 'turn.started', { turnIndex: n, row: userRow, status: 'running' })
      if (message.toLowerCase().includes('approval')) {
        const approval: ProjectThreadApprovalRequest = {
          id: `${thread.id}-approval-${n}`, threadId: thread.id, turnIndex: n, turnId: `${thread.id}-turn-${n}`,
          itemId: `${thread.id}-command-${n}`, approvalKind: 'command',
          reason: 'Fixture approval requested for command execution.', command: 'git status', cwd: thread.cwd,
          availableDecisions: ['accept', 'acceptForSession', 'decline'], permissions: null, grantRoot: null,
          payload: { command: 'git status', cwd: thread.cwd }, requestedAt: nowIso(),
        }
        d.pendingApprovals.push(approval)
        event(thread.id, 'item/commandExecution/requestApproval', { turnIndex: n, approvalRequest: approval, status: 'awaiting_approval' })
        return copy(thread)
      }
      const running = copy(thread)
      completeLater(thread.id, 320, n, {
        id: `${thread.id}-assistant-${n}`, kind: 'agent_message', title: 'Codex',
        text: `Fixture response for "${message}" with live-thread rendering.`,
      }, [96, 118])
      return running
    },

    steerProjectThread: async (input: SteerProjectThreadInput) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const turnIndex = lastTurn(d)?.turnIndex ?? 0
      const steered = row(d, {
        id: `${thread.id}-steer-${stamp()}`, kind: 'user_message', title: 'You', subtitle: 'Steered input', text: input.message, turnIndex,
      })
      d.timeline.push(steered)
      touch(thread, {})
      event(thread.id, 'turn.steered', { turnIndex, row: steered, status: 'running' })
      return copy(thread)
    },

    interruptProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      const d = detailOf(threadId)
      const t = lastTurn(d)
      if (thread.status === 'running' && t) {
        finish(t, 'interrupted', null, 'Interrupted by user.')
        d.pendingApprovals = []
        touch(thread, { status: 'interrupted' })
        event(threadId, 'thread.interrupted', { turnIndex: t.turnIndex, status: 'interrupted', error: 'Interrupted by user.' })
      }
      return copy(thread)
    },

    respondProjectThreadApproval: async (input: RespondProjectThreadApprovalInput) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const approval = d.pendingApprovals.find((a) => a.id === input.approvalId) ??
        fail(`Project thread approval not found: ${input.approvalId}`)
      d.pendingApprovals = d.pendingApprovals.filter((a) => a.id !== approval.id)
      const declined = input.decision === 'decline'
      const t = lastTurn(d)
      const turnIndex = t?.turnIndex ?? 0
      const answered = row(d, {
        id: `${thread.id}-approval-result-${stamp()}`, kind: 'agent_message', title: 'Codex', subtitle: 'Approval resolved', turnIndex,
        text: declined ? 'Fixture command approval was declined.' : 'Fixture command approval was accepted and the turn continued.',
      })
      d.timeline.push(answered)
      if (declined) {
        finish(t, 'failed', null, 'Approval declined.')
        touch(thread, { status: 'failed', lastError: 'Approval declined.' })
      } else {
        finish(t, 'completed', [88, 64])
        touch(thread, { status: 'idle', lastTurnCompletedAt: nowIso() })
      }
      event(thread.id, 'thread.approval.resolved', { turnIndex, resolvedApprovalId: approval.id })
      event(thread.id, declined ? 'thread.failed' : 'turn.completed', {
        turnIndex, row: answered, status: thread.status, error: declined ? 'Approval declined.' : null,
      })
      return copy(thread)
    },

    forkProjectThread: async (input: ForkProjectThreadInput) => {
      const source = threadOrFail(input.threadId)
      const id = `fixture-forked-thread-${stamp()}`
      const given = typeof input.title === 'string' ? input.title.trim() : ''
      const thread: ProjectThreadSummary = {
        ...copy(source), id, codexThreadId: `${id}-codex`, title: given || (source.title ? `${source.title} fork` : 'Thread fork'),
        sourceKind: 'hosted', isImported: false, isArchived: false, createdAt: nowIso(), updatedAt: nowIso(),
      }
      const detail: ProjectThreadDetail = { ...copy(detailOf(source.id)), thread: copy(thread), importRecord: null, pendingApprovals: [] }
      detail.timeline.push(row(detail, {
        id: `${id}-forked`, sourceType: 'event', kind: 'thread.forked', title: 'Thread forked',
        text: `Forked from ${source.title || source.id}.`,
      }))
      return addThread(thread, detail)
    },

    compactProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      const d = detailOf(threadId)
      const n = d.turns.length
      d.turns.push(turn(n, `${threadId}-compact-${n}`, 'Compact thread history'))
      touch(thread, { status: 'running', lastTurnStartedAt: nowIso() })
      event(threadId, 'turn.started', { turnIndex: n, status: 'running' })
      const running = copy(thread)
      completeLater(threadId, 250, n, {
        id: `${threadId}-compacted-${n}`, sourceType: 'event', kind: 'thread.compacted', title: 'Thread compacted',
        text: 'Fixture compaction completed and the history was trimmed.',
      }, [42, 18])
      return running
    },

    renameProjectThread: async (input: RenameProjectThreadInput) => {
      const thread = threadOrFail(input.threadId)
      touch(thread, { title: String(input.title ?? '').trim() })
      return copy(thread)
    },
    archiveProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      touch(thread, { isArchived: true })
      return copy(thread)
    },
    unarchiveProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      touch(thread, { isArchived: false })
      return copy(thread)
    },
  }
}
