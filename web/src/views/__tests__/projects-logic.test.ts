import { describe, expect, it } from 'vitest'
import type { ProjectManagerSettings, ProjectWorktreeRecord } from '@/client/types'
import {
  defaultEditorLabel,
  deleteWarning,
  editorOptions,
  groupByProject,
  matchedSessionsText,
  worktreeActions,
  worktreeStateBadge,
} from '../projects/projects-logic'

const settings = (defaultEditor: string, customEditorCommand: string | null): ProjectManagerSettings => ({
  scanRoots: [], activeWorktreesRoot: '', archiveRoot: '', defaultEditor, customEditorCommand,
})
const worktree = (patch: Partial<ProjectWorktreeRecord>): ProjectWorktreeRecord => ({
  id: 'w', projectId: 'p', projectName: 'p', isRoot: false, name: 'w', branchName: 'w', headCommit: null, path: '/w',
  snapshotPath: null, isArchived: false, lastSeenAt: null, lastOpenedAt: null, isDirty: false, ...patch,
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
})
