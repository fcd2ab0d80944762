import type { SessionAnalysisState, SessionDetailSnapshot, SessionToolsSnapshot } from '@/client/records'
import type { ConversationTurnData } from '@/client/session-detail-records'
import type { SessionBrowserSnapshot } from '@/client/records'
import type {
  ArchiveSnapshotRecord,
  BootstrapState,
  CloudSessionSummary,
  CloudSyncStatusSnapshot,
  CodexAccountsSnapshot,
  DashboardSnapshot,
  DesktopCloudAuthBootstrapState,
  ExternalCodexThreadSummary,
  LocalWorkspaceSummary,
  ManagedProjectSummary,
  OAuthLoginStart,
  OpenCodeAccountsSnapshot,
  ProjectManagerSettings,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  ProjectWorktreeRecord,
  SyncResult,
} from '@/client/records'
import {
  DEVELOPER_HOME,
  FIXTURE_NOW,
  PREVIEW_ROOT,
  PREVIEW_WORKSPACE_ID,
  fixtureAnalysisState,
  fixtureBootstrap,
  fixtureDashboard,
  fixtureSessionBrowserSnapshot,
  fixtureSessions,
  fixtureSyncResult,
} from '@/fixtures'
import { accountsPreview } from '@/fixtures/accounts'
import { cloudSyncStatus, workspacePreference } from '@/fixtures/full-records'
import { generateSessionDetail } from '@/fixtures/generators'

export interface BrowserFixtureOverride {
  sessionBrowserSnapshot?: SessionBrowserSnapshot
  /** Per session id: records that take the place of the generated ones (large sessions in browser checks). */
  sessionDetailSnapshots?: Record<string, SessionDetailSnapshot>
  sessionToolsSnapshots?: Record<string, SessionToolsSnapshot>
  /** Per session id: the conversation the conversation tab reads instead of asking the shell. */
  sessionConversations?: Record<string, ConversationTurnData[]>
  cloudSyncConfirmErrorMessage?: string
  /** The cloud side of the preview; read again at every call, so a check can change it while the page runs. */
  cloud?: PreviewCloudOverride
  /** One of ACCOUNT_SCENARIOS: the accounts, usage and bridge the preview starts with. */
  accountScenario?: string
  /** Projects and worktrees in place of the seeded ones (large lists in browser checks). */
  projectManager?: { projects: PreviewProject[]; worktrees: ProjectWorktreeRecord[]; snapshots?: ArchiveSnapshotRecord[] }
  /** Threads with their details in place of none (the Threads screen's states in browser checks). */
  projectThreads?: {
    threads: ProjectThreadSummary[]
    details: Record<string, ProjectThreadDetail>
    external?: Record<string, ExternalCodexThreadSummary[]>
    /** Sets `window.__QUORVANE_PREVIEW_THREAD_EVENT__`, which hands an event to the page's listeners. */
    exposeEvents?: boolean
  }
  appUpdate?: {
    availableVersion?: string
    checkErrorMessage?: string
    notes?: string
    publishedAt?: string
    installErrorMessage?: string
  }
}

export interface PreviewCloudOverride {
  /** Start with a restored session of this e-mail address. */
  signedInAs?: string
  /** The restored session's workspace already has this device's sync choice. */
  syncEnabled?: boolean
  /** So many generated cloud sessions in place of the fixture's. */
  sessionCount?: number
  /** A name that every generated cloud session's id starts with (markup in names). */
  sessionIdPrefix?: string
  /** Local versions waiting for upload; each pass uploads them all. */
  pendingUploads?: number
  /** The status's last error. */
  lastError?: string
  /** Every structured cloud-sync call answers that the cloud is unavailable. */
  unavailable?: boolean
}

declare global {
  interface Window {
    __QUORVANE_BROWSER_FIXTURES__?: BrowserFixtureOverride
    __QUORVANE_PREVIEW_THREAD_EVENT__?: (payload: ProjectThreadRuntimeEvent) => void
    /** Re-reads the fixtures' sessions and sends the page a capture event, as the watcher would. */
    __QUORVANE_PREVIEW_CAPTURE_EVENT__?: () => void
  }
}

/** A managed project as the preview stores it: its counts are worked out when it is listed. */
export type PreviewProject = Omit<ManagedProjectSummary, 'activeWorktreeCount' | 'archivedWorktreeCount' | 'relatedSessionCount'>

// One project with one linked worktree; the root worktree appears only once the project is rescanned.
function seedProjectManager(override: BrowserFixtureOverride) {
  const now = new Date().toISOString()
  const root = `${DEVELOPER_HOME}/code/quorvane`
  const seeded: { projects: PreviewProject[]; worktrees: ProjectWorktreeRecord[] } = {
    projects: [{
      id: 'fixture-project-quorvane', workspaceId: PREVIEW_WORKSPACE_ID, displayName: 'quorvane', canonicalRepoRoot: root,
      canonicalGitCommonDir: `${root}/.git`, createdAt: now, updatedAt: now, lastScannedAt: now,
    }],
    worktrees: [{
      id: 'fixture-worktree-threads', workspaceId: PREVIEW_WORKSPACE_ID, projectId: 'fixture-project-quorvane',
      projectName: 'quorvane', isRoot: false,
      name: 'threads-feature', branchName: 'threads-feature', headCommit: 'fixture-head-commit',
      path: `${root}/.worktrees/threads-feature`, snapshotPath: null, isArchived: false, archivedAt: null,
      createdAt: now, lastSeenAt: now, lastOpenedAt: null, isDirty: true,
    }],
  }
  const given = override.projectManager ? copy(override.projectManager) : seeded
  const settings: ProjectManagerSettings = {
    scanRoots: [],
    activeWorktreesRoot: `${PREVIEW_ROOT}/worktrees`,
    archiveRoot: `${PREVIEW_ROOT}/worktrees/.archived`,
    defaultEditor: 'vscode',
    customEditorCommand: null,
  }
  return {
    settings,
    nextProjectSequence: 1,
    nextWorktreeSequence: 1,
    projects: given.projects,
    worktrees: given.worktrees,
    snapshots: (given as { snapshots?: ArchiveSnapshotRecord[] }).snapshots ?? [],
  }
}

/** Every value handed out or delivered is its own copy of the state. */
export function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

export function readOverride(): BrowserFixtureOverride {
  if (typeof window === 'undefined') return {}
  const value = window.__QUORVANE_BROWSER_FIXTURES__
  return value && typeof value === 'object' ? value : {}
}

function trimmedOrNull(value: unknown): string | null {
  if (typeof value !== 'string') return null
  const t = value.trim()
  return t ? t : null
}

export interface OfferedUpdate {
  version: string
  notes: string | null
  publishedAt: string | null
  checkErrorMessage: string | null
  installErrorMessage: string | null
}

function readUpdateOverride(override: BrowserFixtureOverride): OfferedUpdate | null {
  const u = override.appUpdate
  const version = trimmedOrNull(u?.availableVersion)
  if (!u || !version) return null
  return {
    version,
    notes: trimmedOrNull(u.notes),
    publishedAt: trimmedOrNull(u.publishedAt),
    checkErrorMessage: trimmedOrNull(u.checkErrorMessage),
    installErrorMessage: trimmedOrNull(u.installErrorMessage),
  }
}

function pad64(sessionId: string): string {
  return sessionId.repeat(3).slice(0, 64).padEnd(64, 'a')
}

/** A fixture record under its record's type: a member it lacks or the record does not have fails the type check. */
const typed = <T>(value: T): T => value

export function createPreviewState() {
  const override = readOverride()
  const bootstrap: BootstrapState = copy(fixtureBootstrap)
  const active = bootstrap.activeWorkspace
  const workspaces: LocalWorkspaceSummary[] = [
    { ...copy(active), isActive: true },
    { id: 'workspace-org-default', name: 'Quorvane Team Workspace', kind: 'organization', membershipRole: 'admin', isActive: false },
  ]
  const sessions = copy(override.sessionBrowserSnapshot ?? fixtureSessionBrowserSnapshot)
  const createdAt = new Date().toISOString()
  const cloudOverride = override.cloud ?? {}
  const generated = cloudOverride.sessionCount
    ? Array.from({ length: cloudOverride.sessionCount }, (_x, i) => ({
        id: `${cloudOverride.sessionIdPrefix ?? 'cloud-session-'}${String(i).padStart(4, '0')}`,
        startedAt: new Date(Date.parse(FIXTURE_NOW) - (i + 1) * 3_600_000).toISOString(),
        updatedAt: new Date(Date.parse(FIXTURE_NOW) - i * 3_600_000).toISOString(),
        importedAt: null,
        toolCalls: i % 17,
      }))
    : null
  const cloudSessions = (generated ?? (sessions.sessions ?? []).slice(0, 25)).map((s, i): CloudSessionSummary => ({
    cloudManifestId: `fixture-manifest-${s.id}-${i + 1}`,
    sessionId: s.id,
    sessionVersionSha256: pad64(String(s.id)),
    startedAt: s.startedAt ?? null,
    updatedAt: s.updatedAt ?? null,
    committedAt: s.importedAt ?? createdAt,
    projectedAt: s.importedAt ?? createdAt,
    projectionStatus: 'projected',
    isCanonicalVersion: true,
    turnCount: Math.max(1, Math.round((Number(s.toolCalls) || 0) / 2)),
    toolCallCount: Number(s.toolCalls) || 0,
    // The fixture's own sessions are held here; generated ones only in the cloud.
    localTitle: 'title' in s ? s.title : null,
    localProjectName: 'projectName' in s ? s.projectName : null,
  }))
  const workspaceId = String(active.id)
  const accounts = accountsPreview(override.accountScenario)
  return {
    override,
    bootstrap,
    workspaces,
    codexAccounts: accounts.codex,
    usageByAccountId: accounts.codexUsage,
    usageHistoryByAccountId: accounts.usageHistory,
    accountBehaviour: {
      switchDelayMs: accounts.switchDelayMs,
      signInCompletesAfterMs: accounts.signInCompletesAfterMs,
      frozenUsage: accounts.frozenUsage,
      takenPorts: accounts.takenPorts,
    },
    bridge: accounts.bridge,
    /** A Codex sign-in started and not yet completed or cancelled, with the name its account takes. */
    pendingOAuthLogin: null as (OAuthLoginStart & { displayName: string }) | null,
    dashboard: copy(fixtureDashboard) as DashboardSnapshot,
    sessions,
    sessionDetails: Object.fromEntries(fixtureSessions.map((s) => [s.id, generateSessionDetail(copy(s))])) as Record<string, SessionDetailSnapshot>,
    sentimentPromptDismissals: {} as Record<string, { dismissedAt: string; reason: string }>,
    analysisStates: Object.fromEntries(fixtureSessions.map((s) => [s.id, fixtureAnalysisState(s.id)])) as Record<string, SessionAnalysisState>,
    syncResult: copy(fixtureSyncResult),
    appUpdate: { available: readUpdateOverride(override), relaunchRequested: false },
    openCodeAccounts: accounts.openCode,
    openCodeUsageByAccountId: accounts.openCodeUsage,
    cloudAuth: typed<DesktopCloudAuthBootstrapState>({
      apiBaseUrl: 'http://127.0.0.1:5055', session: null, pendingEmailVerification: null, restoreDiagnostics: null,
    }),
    cloudSyncStatus: cloudSyncStatus({
      workspaceId,
      workspaceName: active.name,
      workspaceKind: active.kind,
      debugIdentity: { resolvedWorkspaceId: workspaceId, syncEnabledKey: `cloud_sync_enabled:${workspaceId}` },
      workspacePreferences: workspaces.map((w) =>
        workspacePreference({ workspaceId: w.id, workspaceName: w.name, workspaceKind: w.kind, isActive: w.isActive }),
      ),
    }),
    cloudSessions,
    projectManager: seedProjectManager(override),
    projectThreads: {
      defaultsByProjectId: {} as Record<string, ProjectThreadDefaults>,
      threads: copy(override.projectThreads?.threads ?? []),
      detailsByThreadId: copy(override.projectThreads?.details ?? {}),
      externalByProjectId: copy(override.projectThreads?.external ?? {}),
    },
    referenceNow: FIXTURE_NOW,
  }
}

export type PreviewState = ReturnType<typeof createPreviewState>
