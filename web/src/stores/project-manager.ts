import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type {
  ArchiveSnapshotRecord,
  CreateProjectWorktreeInput,
  ManagedProjectDetail,
  ManagedProjectSummary,
  ProjectCandidate,
  ProjectManagerSettings,
  ProjectWorktreeRecord,
  RelinkSessionProjectInput,
  RestoredSnapshotRecord,
} from '@/client/records'
import { messageOf } from '@/layout/stores/ids'
import { useErrorStore } from '@/layout/stores/error'
import { useToastStore } from '@/layout/stores/toast'
import { useDashboardStore } from './dashboard'
import { useSessionStore } from './session'
import { injectClient } from './support'

export type { CreateProjectWorktreeInput, ProjectManagerSettings, RelinkSessionProjectInput }

// How long a restore notice that names a new place stays up.
const NOTED_RESTORE_MS = 20_000

const EMPTY_SETTINGS: ProjectManagerSettings = {
  scanRoots: [],
  activeWorktreesRoot: '',
  archiveRoot: '',
  defaultEditor: 'vscode',
  customEditorCommand: null,
}

const byName = (a: string, b: string) => a.localeCompare(b)

/** Root first, then active before archived, then by name. */
export function compareWorktrees(a: ProjectWorktreeRecord, b: ProjectWorktreeRecord): number {
  return Number(b.isRoot) - Number(a.isRoot) || Number(a.isArchived) - Number(b.isArchived) || byName(a.name, b.name)
}

/** The workspace-wide list: grouped by project name, each group in the detail's order. */
export function compareWorkspaceWorktrees(a: ProjectWorktreeRecord, b: ProjectWorktreeRecord): number {
  return byName(a.projectName, b.projectName) || compareWorktrees(a, b)
}

/** What a restore tells the user: where the worktree went, and anything that did not come back. */
export function restoredMessage(r: RestoredSnapshotRecord): string {
  const head = `Restored ${r.worktree.name} to ${r.worktree.path}.`
  return r.notes.length === 0 ? head : `${head} Note: ${r.notes.join('; ')}.`
}

/** The preferred project when listed, else the current one when still listed, else the first. */
export function chooseProject(projects: ManagedProjectSummary[], current: string | null, preferred?: string | null): string | null {
  const listed = (id: string | null | undefined) => !!id && projects.some((p) => p.id === id)
  if (listed(preferred)) return preferred!
  if (listed(current)) return current
  return projects[0]?.id ?? null
}

// The projects of the active workspace: the Projects screen, the Settings card and the
// session detail's link card all read it. Data is loaded when a screen mounts and after
// every action; nothing is polled or kept between page loads.
export const useProjectManagerStore = defineStore('project-manager', () => {
  const client = injectClient()
  const errors = useErrorStore()

  const settings = shallowRef<ProjectManagerSettings>({ ...EMPTY_SETTINGS })
  const candidates = shallowRef<ProjectCandidate[]>([])
  const managedProjects = shallowRef<ManagedProjectSummary[]>([])
  const selectedProjectId = ref<string | null>(null)
  const selectedProjectDetail = shallowRef<ManagedProjectDetail | null>(null)
  const worktrees = shallowRef<ProjectWorktreeRecord[]>([])
  const snapshots = shallowRef<ArchiveSnapshotRecord[]>([])
  const isLoading = ref(false)
  const isSavingSettings = ref(false)
  const isRefreshingCandidates = ref(false)
  const isAddingProject = ref(false)
  const isCreatingWorktree = ref(false)
  const pendingProjectIds = ref(new Set<string>())
  const pendingWorktreeIds = ref(new Set<string>())
  const pendingSessionIds = ref(new Set<string>())
  const pendingSnapshotPaths = ref(new Set<string>())
  const errorMessage = ref<string | null>(null)

  const selectedProject = computed(() => selectedProjectDetail.value?.project ?? null)
  const activeWorktrees = computed(() => worktrees.value.filter((w) => !w.isArchived))
  const archivedWorktrees = computed(() => worktrees.value.filter((w) => w.isArchived))
  const isMutating = computed(
    () =>
      isAddingProject.value ||
      isCreatingWorktree.value ||
      pendingProjectIds.value.size > 0 ||
      pendingWorktreeIds.value.size > 0 ||
      pendingSessionIds.value.size > 0 ||
      pendingSnapshotPaths.value.size > 0,
  )
  const isProjectPending = (id: string | null | undefined) => !!id && pendingProjectIds.value.has(id)
  const isWorktreePending = (id: string | null | undefined) => !!id && pendingWorktreeIds.value.has(id)
  const isSessionRelinkPending = (id: string | null | undefined) => !!id && pendingSessionIds.value.has(id)
  const isSnapshotPending = (path: string | null | undefined) => !!path && pendingSnapshotPaths.value.has(path)
  /** The snapshots a project's removal would keep or delete. */
  const snapshotsOfProject = (projectId: string) => snapshots.value.filter((x) => x.projectId === projectId)

  function storeDetail(detail: ManagedProjectDetail | null) {
    selectedProjectDetail.value = detail && { ...detail, worktrees: [...detail.worktrees].sort(compareWorktrees) }
  }

  async function reloadDetail(projectId?: string | null) {
    const id = projectId ?? selectedProjectId.value
    storeDetail(id ? await client.getManagedProjectDetail(id) : null)
  }

  async function loadProjectLists(preferredId?: string | null) {
    const [projects, trees, archived] = await Promise.all([
      client.listManagedProjects(),
      client.listProjectWorktrees(),
      client.listArchiveSnapshots(),
    ])
    managedProjects.value = projects
    worktrees.value = [...trees].sort(compareWorkspaceWorktrees)
    snapshots.value = archived
    selectedProjectId.value = chooseProject(projects, selectedProjectId.value, preferredId)
  }

  async function fullReload(preferredId?: string | null) {
    const [found] = await Promise.all([client.listProjectCandidates(), loadProjectLists(preferredId)])
    candidates.value = found
    await reloadDetail(selectedProjectId.value)
  }

  async function projectReload(preferredId?: string | null) {
    // A preferred project that is listed has just become the selection.
    await loadProjectLists(preferredId)
    await reloadDetail(selectedProjectId.value)
  }

  async function refreshSessionData() {
    const sessions = useSessionStore()
    await Promise.all([sessions.loadBrowser(), useDashboardStore().load('background')])
    const current = sessions.currentSession?.id
    if (current) await sessions.loadDetail(String(current), true)
  }

  /** Runs an action; a failure goes to the error store under its title and is raised again. */
  async function action<T>(title: string, run: () => Promise<T>, mark?: { set: Set<string>; id: string }): Promise<T> {
    if (mark) mark.set.add(mark.id)
    try {
      return await run()
    } catch (err) {
      errors.report('projects', err, { kind: 'business', title })
      throw err
    } finally {
      if (mark) mark.set.delete(mark.id)
    }
  }

  async function flag<T>(busy: { value: boolean }, run: () => Promise<T>): Promise<T> {
    busy.value = true
    try {
      return await run()
    } finally {
      busy.value = false
    }
  }

  async function loadOverview() {
    isLoading.value = true
    errorMessage.value = null
    try {
      settings.value = await client.getProjectManagerSettings()
      await fullReload()
    } catch (err) {
      errorMessage.value = messageOf(err)
      errors.report('projects', err)
    } finally {
      isLoading.value = false
    }
  }

  const refreshCandidates = () =>
    flag(isRefreshingCandidates, () =>
      action('Project suggestions refresh failed', async () => {
        candidates.value = await client.listProjectCandidates()
      }),
    )

  async function selectProject(projectId: string) {
    selectedProjectId.value = projectId
    await reloadDetail(projectId)
  }

  const saveSettings = (next: ProjectManagerSettings) =>
    flag(isSavingSettings, () =>
      action('Project settings save failed', async () => {
        settings.value = await client.setProjectManagerSettings(next)
        candidates.value = await client.listProjectCandidates()
      }),
    )

  const addProject = (path: string) =>
    flag(isAddingProject, () =>
      action('Project add failed', async () => {
        const detail = await client.addManagedProject(path)
        selectedProjectId.value = detail.project.id
        storeDetail(detail)
        await fullReload(detail.project.id)
        await refreshSessionData()
        return detail
      }),
    )

  /** Removes the project; its snapshots are deleted with it only when asked, else they stay listed. */
  const removeProject = (projectId: string, deleteSnapshots = false) =>
    action(
      'Project removal failed',
      async () => {
        await client.removeManagedProject(projectId, deleteSnapshots)
        if (selectedProjectId.value === projectId) {
          selectedProjectId.value = null
          storeDetail(null)
        }
        await fullReload()
        await refreshSessionData()
      },
      { set: pendingProjectIds.value, id: projectId },
    )

  const rescanProject = (projectId: string) =>
    action(
      'Project rescan failed',
      async () => {
        const detail = await client.rescanManagedProject(projectId)
        selectedProjectId.value = projectId
        storeDetail(detail)
        await fullReload(projectId)
        await refreshSessionData()
      },
      { set: pendingProjectIds.value, id: projectId },
    )

  const createWorktree = (input: CreateProjectWorktreeInput) =>
    flag(isCreatingWorktree, () =>
      action('Worktree creation failed', async () => {
        const created = await client.createProjectWorktree({ ...input })
        await projectReload(input.projectId)
        return created
      }),
    )

  const projectOfWorktree = (worktreeId: string) =>
    worktrees.value.find((w) => w.id === worktreeId)?.projectId ?? selectedProjectId.value

  function worktreeAction(title: string, call: (id: string) => Promise<unknown>, refreshSessions = false) {
    return (worktreeId: string) => {
      const projectId = projectOfWorktree(worktreeId)
      return action(
        title,
        async () => {
          await call(worktreeId)
          await projectReload(projectId)
          if (refreshSessions) await refreshSessionData()
        },
        { set: pendingWorktreeIds.value, id: worktreeId },
      )
    }
  }
  const archiveWorktree = worktreeAction('Worktree archive failed', (id) => client.archiveProjectWorktree(id))
  const toast = useToastStore()
  // A restore says where the worktree went; what did not come back stays on screen until read.
  function announce(restored: RestoredSnapshotRecord) {
    const text = restoredMessage(restored)
    // A worktree that went elsewhere is worth the time to read where.
    toast.info(text, restored.notes.length === 0 ? undefined : NOTED_RESTORE_MS)
  }
  // An archived worktree's path is its snapshot: restored through it, the answer says where it went.
  const restoreWorktree = worktreeAction('Worktree restore failed', async (id) => {
    const row = worktrees.value.find((w) => w.id === id) ?? selectedProjectDetail.value?.worktrees.find((w) => w.id === id)
    if (!row) return client.restoreArchivedProjectWorktree(id)
    announce(await client.restoreArchiveSnapshot(row.path))
  })

  function snapshotAction(title: string, call: (path: string) => Promise<unknown>) {
    return (path: string) => {
      const projectId = snapshots.value.find((x) => x.path === path)?.projectId ?? selectedProjectId.value
      return action(
        title,
        async () => {
          await call(path)
          await projectReload(projectId)
        },
        { set: pendingSnapshotPaths.value, id: path },
      )
    }
  }
  const restoreSnapshot = snapshotAction('Snapshot restore failed', async (path) => announce(await client.restoreArchiveSnapshot(path)))
  const deleteSnapshot = snapshotAction('Snapshot delete failed', (path) => client.deleteArchiveSnapshot(path))
  const deleteWorktree = worktreeAction('Worktree delete failed', (id) => client.deleteProjectWorktree(id), true)

  const openPath = (path: string, editor: string | null = null) =>
    action('Open in editor failed', async () => {
      await client.openProjectPathInEditor(path, editor)
      await projectReload(selectedProjectId.value)
    })

  const relinkSession = (input: RelinkSessionProjectInput) =>
    action(
      'Session relink failed',
      async () => {
        await client.relinkSessionProject({ ...input })
        await reloadDetail(selectedProjectId.value)
        await projectReload(selectedProjectId.value)
        await refreshSessionData()
      },
      { set: pendingSessionIds.value, id: input.sessionId },
    )

  return {
    settings,
    candidates,
    managedProjects,
    selectedProjectId,
    selectedProjectDetail,
    worktrees,
    snapshots,
    isLoading,
    isSavingSettings,
    isRefreshingCandidates,
    isAddingProject,
    isCreatingWorktree,
    errorMessage,
    selectedProject,
    activeWorktrees,
    archivedWorktrees,
    isMutating,
    isProjectPending,
    isWorktreePending,
    isSessionRelinkPending,
    isSnapshotPending,
    snapshotsOfProject,
    loadOverview,
    refreshCandidates,
    selectProject,
    saveSettings,
    addProject,
    removeProject,
    rescanProject,
    createWorktree,
    archiveWorktree,
    restoreWorktree,
    deleteWorktree,
    restoreSnapshot,
    deleteSnapshot,
    openPath,
    relinkSession,
  }
})
