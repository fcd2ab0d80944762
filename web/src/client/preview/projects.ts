// Projects, worktrees and project threads of the browser preview.
import type {
  CreateProjectWorktreeInput,
  JsonRecord,
  ManagedProjectDetail,
  ManagedProjectSummary,
  ProjectCandidate,
  ProjectManagerSettings,
  ProjectThreadDetail,
  ProjectWorktreeRecord,
  RelinkSessionInput,
} from '@/client/types'
import { CODEX_HOME } from '@/fixtures'
import { copy, type PreviewProject, type PreviewState } from './state'

const nowIso = () => new Date().toISOString()
const fail = (message: string): never => {
  throw new Error(message)
}

/** Repository root, git common directory and display name of a path. */
export function resolveProjectPath(path: string) {
  let p = path.replace(/\\/g, '/').replace(/\/+$/, '')
  const cut = p.indexOf('/.worktrees/')
  if (cut >= 0) p = p.slice(0, cut)
  const segments = p.split('/').filter(Boolean)
  return { root: p, gitCommonDir: `${p}/.git`, displayName: segments[segments.length - 1] ?? 'project' }
}

export function createProjectMethods(s: PreviewState, emitThread: (payload: JsonRecord) => void) {
  const pm = s.projectManager
  const pt = s.projectThreads
  const sessionRows = (): JsonRecord[] => (s.sessions.sessions ?? []) as JsonRecord[]

  const projectOrFail = (id: string) => pm.projects.find((p) => p.id === id) ?? fail(`Managed project not found: ${id}`)
  const worktreeOrFail = (id: string) => pm.worktrees.find((w) => w.id === id) ?? fail(`Worktree not found: ${id}`)
  const threadOrFail = (id: string) => pt.threads.find((t) => t.id === id) ?? fail(`Project thread not found: ${id}`)

  const relink = (sessionId: string, projectId: string | null, worktreeId: string | null) => {
    const project = projectId ? pm.projects.find((p) => p.id === projectId) : undefined
    const worktree = worktreeId ? pm.worktrees.find((w) => w.id === worktreeId) : undefined
    const targets = [
      sessionRows().find((r) => r.id === sessionId),
      ((s.dashboard.recentSessions ?? []) as JsonRecord[]).find((r) => r.id === sessionId),
      s.sessionDetails[sessionId]?.session,
    ]
    for (const t of targets) {
      if (!t) continue
      t.projectName = project?.displayName ?? worktree?.projectName ?? t.projectName ?? 'project'
      t.projectId = projectId
      t.worktreeId = worktreeId
    }
  }

  const related = (project: PreviewProject) => {
    const wts = pm.worktrees.filter((w) => w.projectId === project.id)
    const wtIds = new Set(wts.map((w) => w.id))
    const sessions = sessionRows().filter((r) => r.projectId === project.id || wtIds.has(r.worktreeId))
    return { wts, sessions }
  }

  const summary = (project: PreviewProject): ManagedProjectSummary => {
    const { wts, sessions } = related(project)
    return {
      ...project,
      activeWorktreeCount: wts.filter((w) => !w.isArchived).length,
      archivedWorktreeCount: wts.filter((w) => w.isArchived).length,
      relatedSessionCount: sessions.length,
    }
  }

  const detail = (project: PreviewProject): ManagedProjectDetail => {
    const { wts, sessions } = related(project)
    return copy({
      project: summary(project),
      worktrees: [...wts].sort(
        (a, b) => Number(b.isRoot) - Number(a.isRoot) || Number(a.isArchived) - Number(b.isArchived) || a.name.localeCompare(b.name),
      ),
      relatedSessions: sessions.map((r) => ({
        id: String(r.id), title: r.title ?? null, cwd: r.cwd ?? null, projectName: r.projectName ?? null,
        worktreeId: r.worktreeId ?? null, worktreeName: pm.worktrees.find((w) => w.id === r.worktreeId)?.name ?? null,
        updatedAt: r.updatedAt ?? null,
      })),
    })
  }

  const rootWorktree = (project: PreviewProject): ProjectWorktreeRecord => ({
    id: `fixture-worktree-root-${project.id}`, projectId: project.id, projectName: project.displayName,
    name: project.displayName, branchName: 'main', headCommit: 'fixture-root-head', path: project.canonicalRepoRoot,
    isRoot: true, isArchived: false, archivedAt: null, isDirty: false, lastOpenedAt: null, lastSeenAt: nowIso(),
    snapshotPath: null, createdAt: nowIso(),
  })

  const defaultsFor = (projectId: string) => {
    let d = pt.defaultsByProjectId[projectId]
    if (!d) {
      d = {
        projectId, accountId: s.codexAccounts.currentAuth?.id ?? 'current-live-auth', model: 'gpt-5.4',
        approvalPolicy: 'never', sandboxMode: 'workspace-write', webSearchMode: 'auto', reasoningEffort: 'medium',
        repoTargetMode: 'project', additionalDirectories: [], instructionsText: null, updatedAt: nowIso(),
      }
      pt.defaultsByProjectId[projectId] = d
    }
    return d
  }

  const threadEvent = (threadId: string, eventType: string, extra: JsonRecord) =>
    emitThread({
      threadId, turnIndex: null, eventType, row: null, approvalRequest: null, resolvedApprovalId: null,
      status: null, error: null, emittedAt: nowIso(), ...extra,
    })

  const touchThread = (thread: JsonRecord, patch: JsonRecord) => {
    Object.assign(thread, patch, { updatedAt: nowIso() })
    const d = pt.detailsByThreadId[thread.id]
    if (d) d.thread = copy(thread)
  }

  const detailOf = (threadId: string) => {
    let d = pt.detailsByThreadId[threadId]
    if (!d) {
      const thread = threadOrFail(threadId)
      d = { thread: copy(thread), defaults: defaultsFor(thread.projectId), turns: [], timeline: [], pendingApprovals: [] }
      pt.detailsByThreadId[threadId] = d
    }
    return d
  }

  const completeTurnLater = (threadId: string, delay: number, row: JsonRecord, usage: [number, number], turnIndex: number) => {
    setTimeout(() => {
      const thread = pt.threads.find((t) => t.id === threadId)
      if (!thread) return
      const d = detailOf(threadId)
      d.timeline.push(row)
      const turn = d.turns[d.turns.length - 1]
      if (turn) Object.assign(turn, { status: 'completed', usage: { inputTokens: usage[0], outputTokens: usage[1] }, completedAt: nowIso() })
      touchThread(thread, { status: 'idle', codexThreadId: thread.codexThreadId ?? `${threadId}-codex` })
      threadEvent(threadId, 'turn.completed', { turnIndex, row, status: 'idle' })
    }, delay)
  }

  const methods = {
    getProjectManagerSettings: async () => copy(pm.settings),
    setProjectManagerSettings: async (settings: ProjectManagerSettings) => {
      pm.settings = copy(settings)
      return copy(pm.settings)
    },
    listProjectCandidates: async (): Promise<ProjectCandidate[]> => {
      const managed = new Set(pm.projects.map((p) => p.canonicalGitCommonDir))
      const byDir = new Map<string, ProjectCandidate>()
      for (const r of sessionRows()) {
        if (typeof r.cwd !== 'string') continue
        const { root, gitCommonDir, displayName } = resolveProjectPath(r.cwd)
        if (managed.has(gitCommonDir)) continue
        const c = byDir.get(gitCommonDir) ?? {
          canonicalRepoRoot: root, canonicalGitCommonDir: gitCommonDir, displayName, source: 'session',
          matchedSessionCount: 0, isManaged: false, samplePath: root,
        }
        c.matchedSessionCount += 1
        byDir.set(gitCommonDir, c)
      }
      return [...byDir.values()].sort(
        (a, b) => b.matchedSessionCount - a.matchedSessionCount || a.displayName.localeCompare(b.displayName) || a.canonicalRepoRoot.localeCompare(b.canonicalRepoRoot),
      )
    },
    listManagedProjects: async () => copy(pm.projects.map(summary)),
    getManagedProjectDetail: async (projectId: string) => detail(projectOrFail(projectId)),
    addManagedProject: async (path: string) => {
      if (typeof path !== 'string' || !path.trim()) fail('Project path is required.')
      const { root, gitCommonDir, displayName } = resolveProjectPath(path.trim())
      let project = pm.projects.find((p) => p.canonicalGitCommonDir === gitCommonDir)
      if (!project) {
        const now = nowIso()
        project = {
          id: `fixture-project-${displayName}-${pm.nextProjectSequence++}`, displayName, canonicalRepoRoot: root,
          canonicalGitCommonDir: gitCommonDir, createdAt: now, updatedAt: now, lastScannedAt: now,
        }
        pm.projects.push(project)
        pm.worktrees.push(rootWorktree(project))
        for (const r of sessionRows()) {
          if (typeof r.cwd === 'string' && resolveProjectPath(r.cwd).root === root) relink(String(r.id), project.id, null)
        }
      }
      return detail(project ?? pm.projects[pm.projects.length - 1] ?? fail('Failed to add managed project.'))
    },
    removeManagedProject: async (projectId: string) => {
      const wtIds = new Set(pm.worktrees.filter((w) => w.projectId === projectId).map((w) => w.id))
      for (const r of sessionRows()) if (r.projectId === projectId || wtIds.has(r.worktreeId)) relink(String(r.id), null, null)
      pm.projects = pm.projects.filter((p) => p.id !== projectId)
      pm.worktrees = pm.worktrees.filter((w) => w.projectId !== projectId)
      return null
    },
    rescanManagedProject: async (projectId: string) => {
      const project = projectOrFail(projectId)
      if (!pm.worktrees.some((w) => w.projectId === projectId && w.isRoot)) pm.worktrees.push(rootWorktree(project))
      project.updatedAt = nowIso()
      project.lastScannedAt = project.updatedAt
      return detail(project)
    },
    openProjectPathInEditor: async (_path: string, _editorOverride?: string | null) => null,
    revealProjectPathInFinder: async (_path: string) => null,
    listProjectWorktrees: async () => copy(pm.worktrees),
    createProjectWorktree: async (input: CreateProjectWorktreeInput) => {
      const project = projectOrFail(input.projectId)
      const name = String(input.name ?? '').trim()
      const worktree: ProjectWorktreeRecord = {
        id: `fixture-worktree-${pm.nextWorktreeSequence++}`, projectId: project.id, projectName: project.displayName,
        name, branchName: String(input.branchName ?? '').trim(), headCommit: 'fixture-head-commit',
        path: `${pm.settings.activeWorktreesRoot}/${project.displayName}/${name}`, isRoot: false, isArchived: false,
        archivedAt: null, isDirty: false, lastOpenedAt: null, lastSeenAt: nowIso(), snapshotPath: null, createdAt: nowIso(),
      }
      pm.worktrees.push(worktree)
      project.updatedAt = nowIso()
      return copy(worktree)
    },
    archiveProjectWorktree: async (worktreeId: string) => {
      const w = worktreeOrFail(worktreeId)
      const path = `${pm.settings.archiveRoot}/${w.projectName}/${w.name}-${Date.now()}`
      Object.assign(w, { isArchived: true, archivedAt: nowIso(), snapshotPath: path, path, lastSeenAt: null, isDirty: false })
      return copy(w)
    },
    restoreArchivedProjectWorktree: async (worktreeId: string) => {
      const w = worktreeOrFail(worktreeId)
      Object.assign(w, {
        isArchived: false, archivedAt: null, path: `${pm.settings.activeWorktreesRoot}/${w.projectName}/${w.name}`,
        snapshotPath: null, lastSeenAt: nowIso(),
      })
      return copy(w)
    },
    deleteProjectWorktree: async (worktreeId: string) => {
      const w = pm.worktrees.find((x) => x.id === worktreeId)
      pm.worktrees = pm.worktrees.filter((x) => x.id !== worktreeId)
      if (w) for (const r of sessionRows()) if (r.worktreeId === worktreeId) relink(String(r.id), w.projectId, null)
      return null
    },

    getProjectThreadDefaults: async (projectId: string) => copy(defaultsFor(projectId)),
    setProjectThreadDefaults: async (defaults: JsonRecord) => {
      pt.defaultsByProjectId[defaults.projectId] = { ...copy(defaults), updatedAt: nowIso() }
      return copy(pt.defaultsByProjectId[defaults.projectId]!)
    },
    listProjectThreads: async (projectId?: string | null, includeArchived?: boolean) =>
      copy(
        pt.threads
          .filter((t) => (!projectId || t.projectId === projectId) && (includeArchived === true || !t.isArchived))
          .sort((a, b) => String(b.updatedAt).localeCompare(String(a.updatedAt))),
      ),
    getProjectThreadDetail: async (threadId: string) => copy(detailOf(threadId)) as ProjectThreadDetail,
    listExternalProjectThreads: async (projectId: string) => {
      if (!pt.externalByProjectId[projectId]) {
        const root = pm.projects.find((p) => p.id === projectId)?.canonicalRepoRoot ?? '/tmp/project'
        pt.externalByProjectId[projectId] = [{
          id: `${projectId}-external-1`, title: 'Imported Codex thread', cwd: root,
          rolloutPath: `${CODEX_HOME}/sessions/2026/04/20/rollout-${projectId}.jsonl`,
          startedAt: '2026-04-20T09:00:00.000Z', updatedAt: '2026-04-20T09:22:00.000Z',
          preview: 'Pick up the refactor where we left off.', isArchived: false,
        }]
      }
      return copy(pt.externalByProjectId[projectId])
    },
    createProjectThread: async (input: JsonRecord) => {
      const project = projectOrFail(input.projectId)
      const worktree = pm.worktrees.find((w) => w.id === input.worktreeId && w.projectId === project.id)
      const defaults = defaultsFor(project.id)
      const id = `fixture-thread-${Date.now()}`
      const prompt = typeof input.initialPrompt === 'string' ? input.initialPrompt.trim() : ''
      const thread: JsonRecord = {
        id, projectId: project.id, projectName: project.displayName, worktreeId: worktree?.id ?? null, worktreeName: worktree?.name ?? null,
        accountId: input.accountId ?? defaults.accountId ?? s.codexAccounts.currentAuth?.id ?? 'current-live-auth',
        codexThreadId: null, title: input.title || 'New project thread', status: prompt ? 'running' : 'idle',
        repoTargetMode: input.repoTargetMode ?? (worktree ? 'worktree' : defaults.repoTargetMode),
        cwd: worktree?.path ?? project.canonicalRepoRoot,
        codexHomePath: `/tmp/quorvane-browser/codex-runtime/${project.id}/${input.accountId ?? 'current-live-auth'}`,
        model: input.model ?? defaults.model, approvalPolicy: input.approvalPolicy ?? defaults.approvalPolicy,
        sandboxMode: input.sandboxMode ?? defaults.sandboxMode, webSearchMode: input.webSearchMode ?? defaults.webSearchMode,
        reasoningEffort: input.reasoningEffort ?? defaults.reasoningEffort, modelProvider: 'openai', sourceKind: 'hosted',
        isImported: false, isArchived: false, turnCount: prompt ? 1 : 0, itemCount: prompt ? 1 : 0, preview: prompt || null,
        createdAt: nowIso(), updatedAt: nowIso(), lastError: null,
      }
      pt.threads.unshift(thread)
      pt.detailsByThreadId[id] = {
        thread: copy(thread), defaults: copy(defaults),
        turns: prompt ? [{ turnId: `turn-${id}-0`, turnIndex: 0, status: 'running', input: prompt, startedAt: nowIso() }] : [],
        timeline: prompt ? [{ id: `timeline-${id}-0`, kind: 'user_message', title: 'You', text: prompt }] : [],
        pendingApprovals: [],
      }
      if (prompt) {
        completeTurnLater(id, 350, {
          id: `timeline-${id}-1`, kind: 'agent_message', title: 'Codex',
          text: 'Fixture thread completed the first turn and persisted it for resume.',
        }, [182, 96], 0)
      }
      return copy(thread)
    },
    importProjectThread: async (input: JsonRecord) => {
      const external = (pt.externalByProjectId[input.projectId] ?? []).find((e) => e.id === input.externalThreadId) ??
        fail(`External project thread not found: ${input.externalThreadId}`)
      const project = projectOrFail(input.projectId)
      const id = `fixture-imported-thread-${Date.now()}`
      const defaults = defaultsFor(project.id)
      const thread: JsonRecord = {
        id, projectId: project.id, projectName: project.displayName, worktreeId: input.worktreeId ?? null, worktreeName: null,
        accountId: input.accountId ?? s.codexAccounts.currentAuth?.id ?? 'current-live-auth', codexThreadId: external.id,
        title: input.title || external.title, status: 'idle', repoTargetMode: input.worktreeId ? 'worktree' : 'project',
        cwd: external.cwd, codexHomePath: `/tmp/quorvane-browser/codex-runtime/${project.id}/imports`,
        model: 'gpt-5.4', approvalPolicy: 'never', sandboxMode: 'workspace-write', webSearchMode: 'auto', reasoningEffort: 'medium',
        modelProvider: 'openai', sourceKind: 'imported', isImported: true, isArchived: false, turnCount: 1, itemCount: 2,
        preview: external.preview, createdAt: nowIso(), updatedAt: nowIso(), lastError: null,
      }
      pt.threads.unshift(thread)
      pt.detailsByThreadId[id] = {
        thread: copy(thread), defaults: copy(defaults),
        turns: [{ turnId: `${id}-turn-0`, turnIndex: 0, status: 'completed', input: external.preview || 'Imported thread', usage: { inputTokens: 120, outputTokens: 80 } }],
        timeline: [
          { id: `${id}-user-0`, kind: 'user_message', title: 'You', subtitle: 'Imported from Codex', text: external.preview || 'Imported thread' },
          { id: `${id}-assistant-0`, kind: 'agent_message', title: 'Codex', subtitle: 'Imported history', text: 'This imported thread is now hosted inside Quorvane.' },
        ],
        pendingApprovals: [],
        importRecord: { sourceCodexHome: CODEX_HOME, sourceThreadId: external.id, sourcePath: external.rolloutPath, importedAt: nowIso() },
      }
      return copy(thread)
    },
    sendProjectThreadMessage: async (input: JsonRecord) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const n = d.turns.length
      const message = String(input.message ?? '')
      touchThread(thread, { status: 'running', preview: message })
      d.turns.push({ turnId: `${thread.id}-turn-${n}`, turnIndex: n, status: 'running', input: message, startedAt: nowIso() })
      const userRow = { id: `${thread.id}-user-${n}`, kind: 'user_message', title: 'You', text: message }
      d.timeline.push(userRow)
      threadEvent(thread.id, 'turn.started', { turnIndex: n, row: userRow, status: 'running' })
      if (message.toLowerCase().includes('approval')) {
        const approval = {
          id: `${thread.id}-approval-${n}`, itemId: `${thread.id}-command-${n}`,
          reason: 'Fixture approval requested for command execution.', command: 'git status', cwd: thread.cwd,
          availableDecisions: ['accept', 'acceptForSession', 'decline'],
        }
        d.pendingApprovals.push(approval)
        touchThread(thread, { status: 'awaiting_approval' })
        threadEvent(thread.id, 'item/commandExecution/requestApproval', { turnIndex: n, approvalRequest: approval, status: 'awaiting_approval' })
        return copy(thread)
      }
      const running = copy(thread)
      completeTurnLater(thread.id, 320, {
        id: `${thread.id}-assistant-${n}`, kind: 'agent_message', title: 'Codex',
        text: `Fixture response for "${message}" with live-thread rendering.`,
      }, [96, 118], n)
      return running
    },
    steerProjectThread: async (input: JsonRecord) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const row = { id: `${thread.id}-steer-${Date.now()}`, kind: 'user_message', title: 'You', subtitle: 'Steered input', text: input.message }
      d.timeline.push(row)
      threadEvent(thread.id, 'turn.steered', { turnIndex: Math.max(0, d.turns.length - 1), row, status: 'running' })
      return copy(thread)
    },
    interruptProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      const d = detailOf(threadId)
      const turn = d.turns[d.turns.length - 1]
      if (thread.status === 'running' && turn) {
        Object.assign(turn, { status: 'interrupted', errorText: 'Interrupted by user.' })
        touchThread(thread, { status: 'interrupted' })
        threadEvent(threadId, 'thread.interrupted', { turnIndex: turn.turnIndex, status: 'interrupted', error: 'Interrupted by user.' })
      }
      return copy(thread)
    },
    respondProjectThreadApproval: async (input: JsonRecord) => {
      const thread = threadOrFail(input.threadId)
      const d = detailOf(thread.id)
      const approval = d.pendingApprovals.find((a: JsonRecord) => a.id === input.approvalId) ??
        fail(`Project thread approval not found: ${input.approvalId}`)
      d.pendingApprovals = d.pendingApprovals.filter((a: JsonRecord) => a.id !== approval.id)
      const declined = input.decision === 'decline'
      const row = {
        id: `${thread.id}-approval-result-${Date.now()}`, kind: 'agent_message', title: 'Codex', subtitle: 'Approval resolved',
        text: declined ? 'Fixture command approval was declined.' : 'Fixture command approval was accepted and the turn continued.',
      }
      d.timeline.push(row)
      const turn = d.turns[d.turns.length - 1]
      const turnIndex = turn?.turnIndex ?? 0
      if (declined) {
        if (turn) Object.assign(turn, { status: 'failed', errorText: 'Approval declined.' })
        touchThread(thread, { status: 'failed', lastError: 'Approval declined.' })
      } else {
        if (turn) Object.assign(turn, { status: 'completed', usage: { inputTokens: 88, outputTokens: 64 } })
        touchThread(thread, { status: 'idle' })
      }
      threadEvent(thread.id, 'thread.approval.resolved', { turnIndex, resolvedApprovalId: approval.id, status: thread.status })
      threadEvent(thread.id, declined ? 'thread.failed' : 'turn.completed', {
        turnIndex, row, status: thread.status, error: declined ? 'Approval declined.' : null,
      })
      return copy(thread)
    },
    forkProjectThread: async (input: JsonRecord) => {
      const source = threadOrFail(input.threadId)
      const id = `fixture-forked-thread-${Date.now()}`
      const title = typeof input.title === 'string' && input.title.trim() ? input.title.trim() : source.title ? `${source.title} fork` : 'Thread fork'
      const thread = {
        ...copy(source), id, codexThreadId: `${id}-codex`, title, sourceKind: 'hosted', isImported: false, isArchived: false,
        createdAt: nowIso(), updatedAt: nowIso(),
      }
      const src = detailOf(source.id)
      pt.threads.unshift(thread)
      pt.detailsByThreadId[id] = {
        ...copy(src), thread: copy(thread),
        timeline: [...copy(src.timeline), { id: `${id}-forked`, kind: 'thread.forked', title: 'Thread forked', text: `Forked from ${source.title || source.id}.` }],
      }
      return copy(thread)
    },
    compactProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      const d = detailOf(threadId)
      const n = d.turns.length
      d.turns.push({ turnId: `${threadId}-compact-${n}`, turnIndex: n, status: 'running', input: 'Compact thread history' })
      touchThread(thread, { status: 'running' })
      threadEvent(threadId, 'turn.started', { turnIndex: n, status: 'running' })
      const running = copy(thread)
      setTimeout(() => {
        const t = pt.threads.find((x) => x.id === threadId)
        if (!t) return
        const row = { id: `${threadId}-compacted-${n}`, kind: 'thread.compacted', title: 'Thread compacted', text: 'Fixture compaction completed and the history was trimmed.' }
        d.timeline.push(row)
        Object.assign(d.turns[d.turns.length - 1], { status: 'completed', usage: { inputTokens: 42, outputTokens: 18 } })
        touchThread(t, { status: 'idle' })
        threadEvent(threadId, 'thread.compacted', { turnIndex: n, row, status: 'idle' })
      }, 250)
      return running
    },
    renameProjectThread: async (input: JsonRecord) => {
      const thread = threadOrFail(input.threadId)
      touchThread(thread, { title: String(input.title ?? '').trim() })
      return copy(thread)
    },
    archiveProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      touchThread(thread, { isArchived: true })
      return copy(thread)
    },
    unarchiveProjectThread: async (threadId: string) => {
      const thread = threadOrFail(threadId)
      touchThread(thread, { isArchived: false })
      return copy(thread)
    },
  }

  return {
    methods,
    relinkSessionProject: async (input: RelinkSessionInput) => {
      relink(String(input.sessionId), input.projectId ?? null, input.worktreeId ?? null)
      return null
    },
  }
}
