// Projects, worktrees and project threads of the browser preview.
import type {
  ArchiveSnapshotRecord,
  CreateProjectWorktreeInput,
  ManagedProjectDetail,
  ManagedProjectSummary,
  ProjectCandidate,
  ProjectManagerSettings,
  ProjectThreadRuntimeEvent,
  ProjectWorktreeRecord,
  RelinkSessionProjectInput,
  RestoredSnapshotRecord,
  SessionRow,
} from '@/client/records'
import { PREVIEW_WORKSPACE_ID } from '@/fixtures'
import { copy, type PreviewProject, type PreviewState } from './state'
import { createThreadMethods } from './threads'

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

export function createProjectMethods(s: PreviewState, emitThread: (payload: ProjectThreadRuntimeEvent) => void) {
  const pm = s.projectManager
  const sessionRows = (): SessionRow[] => s.sessions.sessions ?? []

  const projectOrFail = (id: string) => pm.projects.find((p) => p.id === id) ?? fail(`Managed project not found: ${id}`)
  const worktreeOrFail = (id: string) => pm.worktrees.find((w) => w.id === id) ?? fail(`Worktree not found: ${id}`)

  const relink = (sessionId: string, projectId: string | null, worktreeId: string | null) => {
    const project = projectId ? pm.projects.find((p) => p.id === projectId) : undefined
    const worktree = worktreeId ? pm.worktrees.find((w) => w.id === worktreeId) : undefined
    const targets = [
      sessionRows().find((r) => r.id === sessionId),
      (s.dashboard.recentSessions ?? []).find((r) => r.id === sessionId),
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
    const sessions = sessionRows().filter((r) => r.projectId === project.id || (r.worktreeId !== null && wtIds.has(r.worktreeId)))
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
    return copy<ManagedProjectDetail>({
      project: summary(project),
      worktrees: [...wts].sort(
        (a, b) => Number(b.isRoot) - Number(a.isRoot) || Number(a.isArchived) - Number(b.isArchived) || a.name.localeCompare(b.name),
      ),
      relatedSessions: sessions.map((r) => ({
        id: String(r.id), title: r.title ?? '', cwd: r.cwd ?? '', projectName: r.projectName ?? '',
        worktreeId: r.worktreeId ?? null, worktreeName: pm.worktrees.find((w) => w.id === r.worktreeId)?.name ?? null,
        updatedAt: r.updatedAt ?? null,
      })),
    })
  }

  const rootWorktree = (project: PreviewProject): ProjectWorktreeRecord => ({
    id: `fixture-worktree-root-${project.id}`, workspaceId: project.workspaceId, projectId: project.id, projectName: project.displayName,
    name: project.displayName, branchName: 'main', headCommit: 'fixture-root-head', path: project.canonicalRepoRoot,
    isRoot: true, isArchived: false, archivedAt: null, isDirty: false, lastOpenedAt: null, lastSeenAt: nowIso(),
    snapshotPath: null, createdAt: nowIso(),
  })

  const snapshotOrFail = (path: string) =>
    pm.snapshots.find((x) => x.path === path) ?? fail(`no archive snapshot is listed at ${path}`)

  // Back at its former place when no worktree holds it, else under the active root; the snapshot stays.
  const restoreRow = async (w: ProjectWorktreeRecord): Promise<RestoredSnapshotRecord> => {
    if (!w.isArchived) fail('worktree is not archived')
    const snap = pm.snapshots.find((x) => x.worktreeId === w.id)
    const original = snap?.originalPath ?? `${pm.settings.activeWorktreesRoot}/${w.projectName}/${w.name}`
    const taken = pm.worktrees.some((x) => x.id !== w.id && x.path === original)
    const path = taken ? `${pm.settings.activeWorktreesRoot}/${w.projectName}/${w.name}` : original
    Object.assign(w, { isArchived: false, archivedAt: null, path, snapshotPath: null, lastSeenAt: nowIso() })
    if (snap) snap.worktreeId = null
    return copy<RestoredSnapshotRecord>({ worktree: w, originalPath: original, notes: taken ? [`its former place ${original} is taken`] : [] })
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
          id: `fixture-project-${displayName}-${pm.nextProjectSequence++}`, workspaceId: PREVIEW_WORKSPACE_ID,
          displayName, canonicalRepoRoot: root,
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
    removeManagedProject: async (projectId: string, deleteSnapshots = false) => {
      const wtIds = new Set(pm.worktrees.filter((w) => w.projectId === projectId).map((w) => w.id))
      for (const r of sessionRows()) if (r.projectId === projectId || (r.worktreeId !== null && wtIds.has(r.worktreeId))) relink(String(r.id), null, null)
      pm.projects = pm.projects.filter((p) => p.id !== projectId)
      pm.worktrees = pm.worktrees.filter((w) => w.projectId !== projectId)
      // Kept snapshots stay listed without their project; deleted ones go.
      pm.snapshots = deleteSnapshots
        ? pm.snapshots.filter((x) => x.projectId !== projectId)
        : pm.snapshots.map((x) => (x.projectId === projectId ? { ...x, projectId: null, worktreeId: null } : x))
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
        id: `fixture-worktree-${pm.nextWorktreeSequence++}`, workspaceId: project.workspaceId, projectId: project.id, projectName: project.displayName,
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
      const archivedAt = nowIso()
      pm.snapshots.unshift({
        path, name: w.name, projectId: w.projectId, projectName: w.projectName, worktreeId: w.id,
        branchName: w.branchName ?? 'detached', detached: false, headCommit: w.headCommit, archivedAt,
        originalPath: w.path, sizeBytes: 2_400_000, notKept: [], problem: null,
      })
      Object.assign(w, { isArchived: true, archivedAt, snapshotPath: path, path, lastSeenAt: null, isDirty: false })
      return copy(w)
    },
    restoreArchivedProjectWorktree: async (worktreeId: string) => (await restoreRow(worktreeOrFail(worktreeId))).worktree,
    deleteProjectWorktree: async (worktreeId: string) => {
      const w = pm.worktrees.find((x) => x.id === worktreeId)
      pm.worktrees = pm.worktrees.filter((x) => x.id !== worktreeId)
      if (w?.isArchived) pm.snapshots = pm.snapshots.filter((x) => x.worktreeId !== worktreeId)
      if (w) for (const r of sessionRows()) if (r.worktreeId === worktreeId) relink(String(r.id), w.projectId, null)
      return null
    },
    listArchiveSnapshots: async (): Promise<ArchiveSnapshotRecord[]> => copy(pm.snapshots),
    restoreArchiveSnapshot: async (path: string): Promise<RestoredSnapshotRecord> => {
      const snap = snapshotOrFail(path)
      if (snap.worktreeId) return restoreRow(worktreeOrFail(snap.worktreeId))
      const project = snap.projectId ? pm.projects.find((p) => p.id === snap.projectId) : undefined
      if (!project) return fail(`the project of ${path} is not managed: add ${snap.projectName} again to restore this snapshot`)
      const w: ProjectWorktreeRecord = {
        id: `fixture-worktree-${pm.nextWorktreeSequence++}`, workspaceId: project.workspaceId, projectId: project.id, projectName: project.displayName,
        name: snap.name, branchName: snap.branchName, headCommit: snap.headCommit, path, isRoot: false, isArchived: true,
        archivedAt: snap.archivedAt, isDirty: false, lastOpenedAt: null, lastSeenAt: null, snapshotPath: path, createdAt: nowIso(),
      }
      pm.worktrees.push(w)
      snap.worktreeId = w.id
      return restoreRow(w)
    },
    deleteArchiveSnapshot: async (path: string) => {
      const snap = snapshotOrFail(path)
      if (snap.worktreeId) pm.worktrees = pm.worktrees.filter((x) => x.id !== snap.worktreeId)
      pm.snapshots = pm.snapshots.filter((x) => x !== snap)
      return null
    },
    ...createThreadMethods(s, emitThread),
  }

  return {
    methods,
    relinkSessionProject: async (input: RelinkSessionProjectInput) => {
      relink(String(input.sessionId), input.projectId ?? null, input.worktreeId ?? null)
      return null
    },
  }
}
