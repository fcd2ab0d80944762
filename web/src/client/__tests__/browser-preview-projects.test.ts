import { describe, expect, it } from 'vitest'
import { createBrowserPreviewClient } from '@/client/preview/browser-preview-client'

describe('browser preview projects', () => {
  it('starts with the seeded project and its linked worktree; suggestions are the repositories it does not cover', async () => {
    const client = createBrowserPreviewClient()
    const [project] = await client.listManagedProjects()
    expect(project).toMatchObject({
      id: 'fixture-project-quorvane', displayName: 'quorvane', canonicalRepoRoot: '/home/dev/code/quorvane',
      canonicalGitCommonDir: '/home/dev/code/quorvane/.git', activeWorktreeCount: 1, archivedWorktreeCount: 0,
    })
    expect((await client.listProjectWorktrees()).map((w) => [w.id, w.isRoot, w.isDirty])).toEqual([['fixture-worktree-threads', false, true]])
    const candidates = await client.listProjectCandidates()
    expect(candidates.map((c) => [c.displayName, c.matchedSessionCount])).toEqual([['ledger-api', 1], ['marketing-site', 1]])
  })

  it('a path inside .worktrees/ registers its repository once and links the repository\'s sessions', async () => {
    const client = createBrowserPreviewClient()
    const first = await client.addManagedProject(' /home/dev/code/ledger-api/.worktrees/feature/ ')
    expect(first.project).toMatchObject({
      id: 'fixture-project-ledger-api-1', displayName: 'ledger-api', canonicalRepoRoot: '/home/dev/code/ledger-api',
      canonicalGitCommonDir: '/home/dev/code/ledger-api/.git', relatedSessionCount: 1,
    })
    expect(first.worktrees.map((w) => [w.name, w.isRoot, w.branchName])).toEqual([['ledger-api', true, 'main']])
    expect(first.relatedSessions.map((s) => s.id)).toEqual(['session-3'])
    const again = await client.addManagedProject('/home/dev/code/ledger-api')
    expect([again.project.id, (await client.listManagedProjects()).length]).toEqual(['fixture-project-ledger-api-1', 2])
    await expect(client.addManagedProject('   ')).rejects.toThrow('Project path is required.')
  })

  it('a worktree is created under the active root, archived to the archive root, restored and deleted', async () => {
    const client = createBrowserPreviewClient()
    const created = await client.createProjectWorktree({
      projectId: 'fixture-project-quorvane', name: ' docs ', branchName: ' feature/docs ', createBranch: true, baseRef: null,
    })
    expect(created).toMatchObject({ id: 'fixture-worktree-1', name: 'docs', branchName: 'feature/docs', path: '/tmp/quorvane-browser/worktrees/quorvane/docs', isDirty: false })
    const archived = await client.archiveProjectWorktree(created.id)
    expect(archived.path).toMatch(/^\/tmp\/quorvane-browser\/worktrees\/\.archived\/quorvane\/docs-\d+$/)
    expect([archived.isArchived, archived.snapshotPath, archived.lastSeenAt]).toEqual([true, archived.path, null])
    const restored = await client.restoreArchivedProjectWorktree(created.id)
    expect([restored.isArchived, restored.path, restored.snapshotPath]).toEqual([false, created.path, null])
    await client.deleteProjectWorktree(created.id)
    expect((await client.listProjectWorktrees()).map((w) => w.id)).toEqual(['fixture-worktree-threads'])
  })

  it.each([
    ['getManagedProjectDetail', (c: ReturnType<typeof createBrowserPreviewClient>) => c.getManagedProjectDetail('p9'), 'Managed project not found: p9'],
    ['rescanManagedProject', (c: ReturnType<typeof createBrowserPreviewClient>) => c.rescanManagedProject('p9'), 'Managed project not found: p9'],
    ['createProjectWorktree', (c: ReturnType<typeof createBrowserPreviewClient>) => c.createProjectWorktree({ projectId: 'p9', name: 'a', branchName: 'a', createBranch: true, baseRef: null }), 'Managed project not found: p9'],
    ['archiveProjectWorktree', (c: ReturnType<typeof createBrowserPreviewClient>) => c.archiveProjectWorktree('w9'), 'Worktree not found: w9'],
    ['restoreArchivedProjectWorktree', (c: ReturnType<typeof createBrowserPreviewClient>) => c.restoreArchivedProjectWorktree('w9'), 'Worktree not found: w9'],
  ])('%s of a missing record fails with its message', async (_, call, message) => {
    await expect(call(createBrowserPreviewClient())).rejects.toThrow(message)
  })

  it('a rescan adds the root worktree once; removing the project unlinks its sessions', async () => {
    const client = createBrowserPreviewClient()
    await client.relinkSessionProject({ sessionId: 'session-1', projectId: 'fixture-project-quorvane', worktreeId: 'fixture-worktree-threads' })
    const scanned = await client.rescanManagedProject('fixture-project-quorvane')
    await client.rescanManagedProject('fixture-project-quorvane')
    expect(scanned.worktrees.map((w) => w.id)).toEqual(['fixture-worktree-root-fixture-project-quorvane', 'fixture-worktree-threads'])
    expect(scanned.relatedSessions).toMatchObject([{ id: 'session-1', worktreeName: 'threads-feature', projectName: 'quorvane' }])
    await client.removeManagedProject('fixture-project-quorvane')
    const row = (await client.getSessionBrowserSnapshot()).sessions.find((s) => s.id === 'session-1')
    expect([row?.projectId, row?.worktreeId, (await client.listProjectWorktrees()).length]).toEqual([null, null, 0])
  })
})
