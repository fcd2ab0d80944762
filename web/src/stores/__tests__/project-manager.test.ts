import { beforeEach, describe, expect, it, vi } from 'vitest'
import type {
  ArchiveSnapshotRecord,
  ManagedProjectDetail,
  ManagedProjectSummary,
  ProjectWorktreeRecord,
} from '@/client/records'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { chooseProject, compareWorkspaceWorktrees, compareWorktrees, useProjectManagerStore } from '../project-manager'
import { storeWith as withFake, type Handlers } from './fake-client'

const storeWith = (handlers: Handlers) => withFake(useProjectManagerStore, handlers)

const project = (id: string, displayName = id): ManagedProjectSummary => ({
  id, workspaceId: 'ws', displayName, canonicalRepoRoot: `/r/${id}`, canonicalGitCommonDir: `/r/${id}/.git`, createdAt: 't', updatedAt: 't',
  lastScannedAt: null, activeWorktreeCount: 0, archivedWorktreeCount: 0, relatedSessionCount: 0,
})
const worktree = (id: string, patch: Partial<ProjectWorktreeRecord> = {}): ProjectWorktreeRecord => ({
  id, workspaceId: 'ws', projectId: 'p1', projectName: 'alpha', isRoot: false, name: id, branchName: id, headCommit: null,
  path: `/w/${id}`, snapshotPath: null, isArchived: false, archivedAt: null, createdAt: 't', lastSeenAt: null, lastOpenedAt: null, isDirty: false, ...patch,
})
const detailOf = (p: ManagedProjectSummary, worktrees: ProjectWorktreeRecord[] = []): ManagedProjectDetail => ({
  project: p, worktrees, relatedSessions: [],
})
const SETTINGS = { scanRoots: ['/src'], activeWorktreesRoot: '/wt', archiveRoot: '/wt/.archived', defaultEditor: 'vscode', customEditorCommand: null }

/** The handlers of a workspace whose projects are `projects`; details follow the list. */
function workspace(projects: ManagedProjectSummary[], worktrees: ProjectWorktreeRecord[] = [], snapshots: ArchiveSnapshotRecord[] = []): Handlers {
  return {
    getProjectManagerSettings: () => SETTINGS,
    listProjectCandidates: () => [],
    listManagedProjects: () => projects,
    listProjectWorktrees: () => worktrees,
    listArchiveSnapshots: () => snapshots,
    getManagedProjectDetail: (id: string) => {
      const p = projects.find((x) => x.id === id)
      if (!p) throw new Error(`managed project not found: ${id}`)
      return detailOf(p, worktrees.filter((w) => w.projectId === id))
    },
    getSessionBrowserSnapshot: () => ({ sessions: [] }),
    getDashboardSnapshot: () => ({ liveRuntime: null }),
  }
}

const snapshot = (path: string, patch: Partial<ArchiveSnapshotRecord> = {}): ArchiveSnapshotRecord => ({
  path, name: 'api', projectId: 'p1', projectName: 'alpha', worktreeId: null, branchName: 'feature/x', detached: false,
  headCommit: null, archivedAt: 't', originalPath: '/w/api', sizeBytes: 10, notKept: [], problem: null, ...patch,
})

const titles = () => useNotificationCenterStore().orderedItems.map((i) => i.title)

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('project-manager orderings', () => {
  it.each([
    ['root first', [worktree('b'), worktree('main', { isRoot: true })], ['main', 'b']],
    ['active before archived', [worktree('a', { isArchived: true }), worktree('z')], ['z', 'a']],
    ['then by name, locale-aware', [worktree('Zeta'), worktree('alpha'), worktree('Beta')], ['alpha', 'Beta', 'Zeta']],
    ['an archived root stays first', [worktree('a'), worktree('r', { isRoot: true, isArchived: true })], ['r', 'a']],
  ])('a project\'s worktrees: %s', (_, rows, ids) => {
    expect([...rows].sort(compareWorktrees).map((w) => w.id)).toEqual(ids)
  })

  it('the workspace list groups by project name before the worktree order', () => {
    const rows = [
      worktree('x', { projectName: 'beta' }),
      worktree('b', { projectName: 'Alpha' }),
      worktree('main', { projectName: 'beta', isRoot: true }),
      worktree('a', { projectName: 'Alpha', isArchived: true }),
    ]
    expect([...rows].sort(compareWorkspaceWorktrees).map((w) => w.id)).toEqual(['b', 'a', 'main', 'x'])
  })

  it.each([
    ['the preferred project when listed', 'p1', 'p2', 'p2'],
    ['the current project when the preferred one is gone', 'p2', 'gone', 'p2'],
    ['the first when neither is listed', 'gone', null, 'p1'],
  ])('the selection: %s', (_, current, preferred, chosen) => {
    expect(chooseProject([project('p1'), project('p2')], current, preferred)).toBe(chosen)
  })

  it('no projects means no selection', () => {
    expect(chooseProject([], 'p1', 'p1')).toBeNull()
  })
})

describe('project-manager store', () => {
  it('the overview loads settings, lists and the first project\'s detail with its worktrees re-sorted', async () => {
    const trees = [worktree('b', { isArchived: true }), worktree('a'), worktree('main', { isRoot: true })]
    const { store } = storeWith({
      ...workspace([project('p1', 'alpha'), project('p2', 'beta')], trees),
      // The native side answers in its own order; the page sorts.
      getManagedProjectDetail: () => detailOf(project('p1', 'alpha'), trees),
    })
    await store.loadOverview()
    expect(store.settings).toEqual(SETTINGS)
    expect(store.selectedProjectId).toBe('p1')
    expect(store.selectedProjectDetail?.worktrees.map((w) => w.id)).toEqual(['main', 'a', 'b'])
    expect([store.activeWorktrees.length, store.archivedWorktrees.length, store.isLoading]).toEqual([2, 1, false])
  })

  it('a failed overview keeps the data, sets the banner message and raises a toast, not a business entry', async () => {
    let fail = false
    const { store } = storeWith({
      ...workspace([project('p1')]),
      listManagedProjects: () => {
        if (fail) throw new Error('database is locked by another writer')
        return [project('p1')]
      },
    })
    await store.loadOverview()
    fail = true
    await store.loadOverview()
    expect(store.errorMessage).toBe('database is locked by another writer')
    expect(store.managedProjects.map((p) => p.id)).toEqual(['p1'])
    expect(titles()).toEqual([])
    expect(useToastStore().messages.map((m) => m.text)).toContain('projects: database is locked by another writer')
  })

  it('removing the selected project selects the first one left; the session screens are refreshed', async () => {
    let projects = [project('p1'), project('p2')]
    const { store, calls } = storeWith({
      ...workspace([]),
      listManagedProjects: () => projects,
      getManagedProjectDetail: (id: string) => detailOf(projects.find((p) => p.id === id)!),
      removeManagedProject: (id: string) => {
        projects = projects.filter((p) => p.id !== id)
        return null
      },
    })
    await store.loadOverview()
    await store.selectProject('p2')
    await store.removeProject('p2')
    expect([store.selectedProjectId, store.selectedProject?.id, store.isMutating]).toEqual(['p1', 'p1', false])
    expect(calls.map(([n]) => n)).toEqual(expect.arrayContaining(['getSessionBrowserSnapshot', 'getDashboardSnapshot']))
  })

  it('a failed action keeps the data, records its business title, raises again and clears its pending mark', async () => {
    const { store } = storeWith({
      ...workspace([project('p1')], [worktree('w1')]),
      addManagedProject: () => {
        throw new Error('not a git repository: /tmp/plain')
      },
      createProjectWorktree: () => {
        throw new Error('worktree name "!!!" has no usable characters')
      },
      archiveProjectWorktree: () => {
        throw new Error('the main working tree cannot be archived')
      },
      relinkSessionProject: () => {
        throw new Error('managed project not found: p9')
      },
    })
    await store.loadOverview()
    const failures: [string, () => Promise<unknown>][] = [
      ['not a git repository: /tmp/plain', () => store.addProject('/tmp/plain')],
      ['has no usable characters', () => store.createWorktree({ projectId: 'p1', name: '!!!', branchName: '!!!', createBranch: true, baseRef: null })],
      ['cannot be archived', () => store.archiveWorktree('w1')],
      ['managed project not found', () => store.relinkSession({ sessionId: 's1', projectId: 'p9', worktreeId: null })],
    ]
    for (const [message, run] of failures) await expect(run()).rejects.toThrow(message)
    expect(titles().sort()).toEqual(['Project add failed', 'Session relink failed', 'Worktree archive failed', 'Worktree creation failed'])
    expect(store.selectedProjectDetail?.worktrees.map((w) => w.id)).toEqual(['w1'])
    expect([store.isAddingProject, store.isCreatingWorktree, store.isWorktreePending('w1'), store.isSessionRelinkPending('s1')]).toEqual([
      false, false, false, false,
    ])
  })

  it('a worktree action marks the worktree while it runs and reloads the project the worktree belongs to', async () => {
    let release!: () => void
    const { store, calls } = storeWith({
      ...workspace([project('p1'), project('p2')], [worktree('w2', { projectId: 'p2', projectName: 'beta' })]),
      archiveProjectWorktree: () => new Promise<null>((resolve) => (release = () => resolve(null))),
    })
    await store.loadOverview()
    const running = store.archiveWorktree('w2')
    await Promise.resolve()
    expect([store.isWorktreePending('w2'), store.isMutating, store.isWorktreePending('')]).toEqual([true, true, false])
    release()
    await running
    expect([store.isWorktreePending('w2'), store.selectedProjectId]).toEqual([false, 'p2'])
    expect(calls.filter(([n]) => n === 'getManagedProjectDetail').at(-1)).toEqual(['getManagedProjectDetail', ['p2']])
  })

  it.each([
    ['back where it was', [], 'Restored api to /w/api.', false],
    ['elsewhere, saying why and staying longer on screen', ['its former place /w/api is taken'], 'Restored api to /trees/alpha/api. Note: its former place /w/api is taken.', true],
  ])('restoring an archived worktree goes through its snapshot and says where it went: %s', async (_, notes, text, persistent) => {
    const archived = worktree('w1', { isArchived: true, path: '/archive/alpha/api-1', snapshotPath: '/archive/alpha/api-1', name: 'api' })
    const { store, calls } = storeWith({
      ...workspace([project('p1', 'alpha')], [archived], [snapshot('/archive/alpha/api-1', { worktreeId: 'w1' })]),
      restoreArchiveSnapshot: () => ({ worktree: { ...archived, isArchived: false, path: notes.length ? '/trees/alpha/api' : '/w/api' }, originalPath: '/w/api', notes }),
    })
    await store.loadOverview()
    await store.restoreWorktree('w1')
    expect(calls.filter(([n]) => n === 'restoreArchiveSnapshot')).toEqual([['restoreArchiveSnapshot', ['/archive/alpha/api-1']]])
    const shown = useToastStore().messages.at(-1)
    expect([shown?.text, shown?.variant, (shown?.autoDismissMs ?? 0) > 6_000]).toEqual([text, 'info', persistent])
  })

  it('snapshot actions mark their path while they run; removing a project passes the choice about its snapshots', async () => {
    let release!: () => void
    const kept = snapshot('/archive/alpha/api-1')
    const { store, calls } = storeWith({
      ...workspace([project('p1', 'alpha')], [], [kept, snapshot('/archive/beta/x-1', { projectId: 'p2' })]),
      deleteArchiveSnapshot: () => new Promise<null>((resolve) => (release = () => resolve(null))),
      removeManagedProject: () => null,
    })
    await store.loadOverview()
    expect(store.snapshotsOfProject('p1')).toEqual([kept])
    const running = store.deleteSnapshot(kept.path)
    await Promise.resolve()
    expect([store.isSnapshotPending(kept.path), store.isMutating]).toEqual([true, true])
    release()
    await running
    expect(store.isSnapshotPending(kept.path)).toBe(false)
    await store.removeProject('p1', true)
    await store.removeProject('p1')
    expect(calls.filter(([n]) => n === 'removeManagedProject').map(([, args]) => args)).toEqual([['p1', true], ['p1', false]])
  })

  it('saving settings stores the answer and refreshes the suggestions', async () => {
    const saved = { ...SETTINGS, scanRoots: ['/a'] }
    const { store, calls } = storeWith({
      setProjectManagerSettings: () => saved,
      listProjectCandidates: () => [{ canonicalRepoRoot: '/a/x', canonicalGitCommonDir: '/a/x/.git', displayName: 'x', source: 'scan', matchedSessionCount: 0, isManaged: false, samplePath: '/a/x' }],
    })
    await store.saveSettings(saved)
    expect([store.settings, store.candidates.length, store.isSavingSettings]).toEqual([saved, 1, false])
    expect(calls.map(([n]) => n)).toEqual(['setProjectManagerSettings', 'listProjectCandidates'])
  })
})
