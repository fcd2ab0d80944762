import type { ProjectManagerSettings, ProjectWorktreeRecord } from '@/client/types'

export interface EditorOption {
  id: string
  label: string
}

const EDITOR_LABELS: Record<string, string> = {
  vscode: 'VS Code',
  cursor: 'Cursor',
  windsurf: 'Windsurf',
  custom: 'Custom editor',
}

/** The session-link choice that stands for "Project only". */
export const PROJECT_ONLY = '__project_only__'

/** The editor menu: the three known editors, and the custom one once it is configured. */
export function editorOptions(settings: ProjectManagerSettings): EditorOption[] {
  const ids = ['vscode', 'cursor', 'windsurf']
  if (settings.defaultEditor === 'custom' || (settings.customEditorCommand ?? '').trim() !== '') ids.push('custom')
  return ids.map((id) => ({ id, label: EDITOR_LABELS[id]! }))
}

export function defaultEditorLabel(settings: ProjectManagerSettings): string {
  return EDITOR_LABELS[settings.defaultEditor] ?? 'default editor'
}

export const matchedSessionsText = (n: number) => `${n} matched session${n === 1 ? '' : 's'}`

/** The state badge after the branch: an archived worktree is shown as archived whatever its changes. */
export function worktreeStateBadge(w: ProjectWorktreeRecord): string | null {
  if (w.isArchived) return 'Archived'
  return w.isDirty ? 'Uncommitted changes' : null
}

/** Which row actions a worktree offers: the main working tree is never archived or deleted. */
export function worktreeActions(w: ProjectWorktreeRecord): { archive: boolean; restore: boolean; delete: boolean } {
  return { archive: !w.isArchived && !w.isRoot, restore: w.isArchived, delete: !w.isRoot }
}

/** What the delete confirmation says: more plainly when work or a snapshot would be lost. */
export function deleteWarning(w: ProjectWorktreeRecord): { strong: boolean; text: string } {
  if (w.isArchived) {
    return { strong: true, text: `"${w.name}" is archived. Deleting it removes its snapshot from disk for good; it cannot be restored afterwards.` }
  }
  if (w.isDirty) {
    return { strong: true, text: `"${w.name}" has uncommitted changes. Deleting it removes its folder and those changes for good.` }
  }
  return { strong: false, text: `"${w.name}" and its folder will be removed from disk.` }
}

/** The worktrees of the workspace list grouped by project, in the list's order. */
export function groupByProject(worktrees: ProjectWorktreeRecord[]): { projectId: string; projectName: string; rows: ProjectWorktreeRecord[] }[] {
  const groups = new Map<string, { projectId: string; projectName: string; rows: ProjectWorktreeRecord[] }>()
  for (const w of worktrees) {
    const g = groups.get(w.projectId) ?? { projectId: w.projectId, projectName: w.projectName, rows: [] }
    g.rows.push(w)
    groups.set(w.projectId, g)
  }
  return [...groups.values()].sort((a, b) => a.projectName.localeCompare(b.projectName))
}
