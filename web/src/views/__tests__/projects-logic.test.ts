import { describe, expect, it } from 'vitest'
import type { ArchiveSnapshotRecord, ProjectManagerSettings, ProjectWorktreeRecord } from '@/client/records'
import {
  defaultEditorLabel,
  deleteWarning,
  editorOptions,
  groupByProject,
  matchedSessionsText,
  pathPlaceholders,
  removeProjectText,
  snapshotHeadLabel,
  snapshotRestoreBlock,
  snapshotStateBadge,
  worktreeActions,
  worktreeStateBadge,
} from '../projects/projects-logic'

const settings = (defaultEditor: string, customEditorCommand: string | null): ProjectManagerSettings => ({
  scanRoots: [], activeWorktreesRoot: '', archiveRoot: '', defaultEditor, customEditorCommand,
})
const worktree = (patch: Partial<ProjectWorktreeRecord>): ProjectWorktreeRecord => ({
  id: 'w', workspaceId: 'ws', projectId: 'p', projectName: 'p', isRoot: false, name: 'w', branchName: 'w', headCommit: null,
  path: '/w', snapshotPath: null, isArchived: false, archivedAt: null, createdAt: 't', lastSeenAt: null, lastOpenedAt: null, isDirty: false, ...patch,
})

describe('projects screen rules', () => {
  it.each([
    ['vscode', null, false, 'VS Code'],
    ['vscode', '   ', false, 'VS Code'],
    ['cursor', 'code --wait {path}', true, 'Cursor'],
    ['custom', null, true, 'Custom editor'],
    ['zed', null, false, 'default editor'],
  ])('editor %s with command %j: custom offered %s, label %s', (editor, command, custom, label) => {
    const s = settings(editor, command)
    expect(editorOptions(s).map((o) => o.id)).toEqual(['vscode', 'cursor', 'windsurf', ...(custom ? ['custom'] : [])])
    expect(defaultEditorLabel(s)).toBe(label)
  })

  it.each([
    ['root', { isRoot: true }, { archive: false, restore: false, delete: false }, null],
    ['active and clean', {}, { archive: true, restore: false, delete: true }, null],
    ['active and dirty', { isDirty: true }, { archive: true, restore: false, delete: true }, 'Uncommitted changes'],
    ['archived and dirty', { isArchived: true, isDirty: true }, { archive: false, restore: true, delete: true }, 'Archived'],
  ])('a %s worktree: actions and badge', (_, patch, actions, badge) => {
    const w = worktree(patch)
    expect([worktreeActions(w), worktreeStateBadge(w)]).toEqual([actions, badge])
  })

  it.each([
    [{}, false, 'will be removed'],
    [{ isDirty: true }, true, 'uncommitted changes'],
    [{ isArchived: true }, true, 'snapshot'],
  ])('the delete confirmation of %j is strong: %s', (patch, strong, words) => {
    const warning = deleteWarning(worktree(patch))
    expect(warning.strong).toBe(strong)
    expect(warning.text).toContain(words)
  })

  it.each([[0, '0 matched sessions'], [1, '1 matched session'], [2, '2 matched sessions']])('%i matched', (n, text) => {
    expect(matchedSessionsText(n)).toBe(text)
  })

  it('the worktrees tab groups by project name and keeps the list order inside a group', () => {
    const rows = [
      worktree({ id: 'b2', projectId: 'b', projectName: 'beta' }),
      worktree({ id: 'a1', projectId: 'a', projectName: 'Alpha' }),
      worktree({ id: 'b1', projectId: 'b', projectName: 'beta' }),
    ]
    expect(groupByProject(rows).map((g) => [g.projectName, g.rows.map((r) => r.id)])).toEqual([['Alpha', ['a1']], ['beta', ['b2', 'b1']]])
  })

  it.each([
    ['the user\'s home, Codex worktrees in its home', '/home/ana/', '/home/ana/.codex-alt', ['/home/ana/repos/quorvane', '/home/ana/repos\n/home/ana/.codex-alt/worktrees', '/home/ana/worktrees', '/home/ana/worktrees/.archived']],
    ['no known Codex home', '/home/ana', null, ['/home/ana/repos/quorvane', '/home/ana/repos\n/home/ana/.codex/worktrees', '/home/ana/worktrees', '/home/ana/worktrees/.archived']],
    ['no home: words, not a path of another machine', null, null, ['Path to a Git repository', 'One folder per line', 'Folder for new worktrees', 'Folder for archive snapshots']],
  ])('path suggestions: %s', (_, home, codexHome, expected) => {
    const p = pathPlaceholders(home, codexHome)
    expect([p.project, p.scanRoots, p.worktreesRoot, p.archiveRoot]).toEqual(expected)
  })

  const snap = (patch: Partial<ArchiveSnapshotRecord>): ArchiveSnapshotRecord => ({
    path: '/a/p/api-1', name: 'api', projectId: 'p', projectName: 'shop', worktreeId: 'w', branchName: 'feature/x', detached: false,
    headCommit: '0123456789abcdef', archivedAt: 't', originalPath: '/w/api', sizeBytes: 1536, notKept: [], problem: null, ...patch,
  })
  it.each([
    ['an archived worktree', {}, ['Archived worktree', 'feature/x', null]],
    ['a copy kept after its restore', { worktreeId: null, detached: true, branchName: 'detached' }, ['Kept copy', 'detached at 0123456', null]],
    ['a copy whose project was removed', { worktreeId: null, projectId: null }, ['Kept copy', 'feature/x', 'Add shop again as a project to restore this snapshot.']],
    ['one whose folder is gone', { problem: 'the snapshot folder /a/p/api-1 is missing' }, ['Archived worktree', 'feature/x', 'the snapshot folder /a/p/api-1 is missing']],
  ])('a snapshot row: %s', (_, patch, expected) => {
    const s = snap(patch)
    expect([snapshotStateBadge(s), snapshotHeadLabel(s), snapshotRestoreBlock(s)]).toEqual(expected)
  })

  it('removing a project with snapshots says how many, how large, and what keeping them means', () => {
    const text = removeProjectText('shop', [snap({}), snap({ sizeBytes: 512 })])
    expect(text).toContain('shop has 2 archived snapshots (2.0 KB)')
    expect(text).toContain('restore once the project is added again')
  })
})
