import type { ArchiveSnapshotRecord, ProjectManagerSettings, ProjectWorktreeRecord } from '@/client/records'
import { formatBytes } from '@/lib/format'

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

/** The snapshot's state as its row shows it: still an archived worktree, or a copy kept without one. */
export function snapshotStateBadge(s: ArchiveSnapshotRecord): string {
  return s.worktreeId ? 'Archived worktree' : 'Kept copy'
}

/** Why a snapshot cannot be restored now, if it cannot. */
export function snapshotRestoreBlock(s: ArchiveSnapshotRecord): string | null {
  if (s.problem) return s.problem
  if (!s.projectId) return `Add ${s.projectName} again as a project to restore this snapshot.`
  return null
}

/** What the snapshot's head is: its branch, or the commit it was detached at. */
export function snapshotHeadLabel(s: ArchiveSnapshotRecord): string {
  if (!s.detached) return s.branchName
  return s.headCommit ? `detached at ${s.headCommit.slice(0, 7)}` : 'detached'
}

/** What the delete confirmation of a snapshot says. */
export function snapshotDeleteWarning(s: ArchiveSnapshotRecord): string {
  const what = s.worktreeId
    ? `"${s.name}" is archived in this snapshot. Deleting it removes the snapshot and the archived worktree for good.`
    : `This copy of "${s.name}" is kept without a worktree. Deleting it removes its folder for good.`
  return `${what} ${s.path}`
}

/** What removing a project says about its snapshots, when it has any. */
export function removeProjectText(projectName: string, snapshots: ArchiveSnapshotRecord[]): string {
  const n = snapshots.length
  const bytes = snapshots.reduce((sum, s) => sum + (s.sizeBytes ?? 0), 0)
  return (
    `${projectName} has ${n} archived snapshot${n === 1 ? '' : 's'} (${formatBytes(bytes)}). ` +
    'Kept, they stay on disk and in the list of archived snapshots, and restore once the project is added again. ' +
    'Its sessions stay either way, without their project link.'
  )
}

/** The example paths the project forms suggest, in the user's own home (Codex's worktrees in its home). */
export function pathPlaceholders(homeDir: string | null | undefined, codexHome?: string | null) {
  const home = homeDir?.replace(/\/+$/, '')
  if (!home) {
    return {
      project: 'Path to a Git repository',
      scanRoots: 'One folder per line',
      worktreesRoot: 'Folder for new worktrees',
      archiveRoot: 'Folder for archive snapshots',
    }
  }
  const codex = codexHome?.replace(/\/+$/, '') || `${home}/.codex`
  return {
    project: `${home}/repos/quorvane`,
    scanRoots: `${home}/repos\n${codex}/worktrees`,
    worktreesRoot: `${home}/worktrees`,
    archiveRoot: `${home}/worktrees/.archived`,
  }
}
