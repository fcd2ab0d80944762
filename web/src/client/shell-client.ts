// The command client used inside the application shell: one method per native
// command, each building the camelCase argument object the command takes.
import { invoke, listen, updater, process as shellProcess } from '@/shell/bridge'
import { toCloudSyncCommandError } from './cloud-sync-errors'
import { NoUpdateSourceError } from './update-source'
import { COMMANDS, type CommandName, type EventName } from './command-names.generated'
import type {
  ArgumentName,
  AppUpdateInfo,
  AppUpdateProgress,
  ArchiveSnapshotRecord,
  BootstrapState,
  BridgeStatus,
  CloudSessionDetailSnapshot,
  CloudSessionListSnapshot,
  CloudSessionRestoreResult,
  CloudSyncRunResult,
  CloudSyncStatusSnapshot,
  CodexAccountsSnapshot,
  CodexUsageSnapshot,
  CreateProjectThreadInput,
  CreateProjectWorktreeInput,
  DashboardSnapshot,
  DesktopCloudAuthBootstrapState,
  ExternalCodexThreadSummary,
  ForkProjectThreadInput,
  ImportProjectThreadInput,
  LocalWorkspaceSummary,
  ManagedProjectDetail,
  ManagedProjectSummary,
  OAuthLoginStart,
  OpenCodeAccountsSnapshot,
  OpenCodeUsageSnapshot,
  ProjectCandidate,
  ProjectManagerSettings,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  SendProjectThreadMessageInput,
  SteerProjectThreadInput,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  ProjectWorktreeRecord,
  RelinkSessionProjectInput,
  Remover,
  RenameProjectThreadInput,
  RespondProjectThreadApprovalInput,
  RestoredSnapshotRecord,
  RuntimeProcessSignal,
  SessionAnalysisEvent,
  SessionAnalysisState,
  SessionBrowserSnapshot,
  SessionCaptureEvent,
  SessionCaptureProgress,
  SessionConversationMessage,
  SessionDetailSnapshot,
  SessionSentimentPrompt,
  SessionSentimentVote,
  SessionThinkingBlock,
  SessionToolCallDetail,
  SessionToolsSnapshot,
  StorageStats,
  SyncResult,
  UpdaterOffer,
} from './records'

/** A command's arguments, each named as the native binders read it. */
type Args = Partial<Record<ArgumentName, unknown>>
/** A command's record argument, passed whole; the native side decodes its members. */
type CommandInput = Record<string, unknown>

/** Leaves out members whose value was not given, so native defaults apply. */
function compact(args: Args): Args {
  const out: Args = {}
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key as ArgumentName] = value
  return out
}

const answers = (name: CommandName) => COMMANDS.some((c) => c.name === name && c.registered)

function invokeCommand<T>(name: CommandName, args: Args = {}): Promise<T> {
  return invoke<T>(name, compact(args))
}

async function invokeCloudSyncCommand<T>(name: CommandName, args: Args = {}): Promise<T> {
  try {
    return await invoke<T>(name, compact(args))
  } catch (err) {
    throw toCloudSyncCommandError(err)
  }
}

// The bridge checks the envelope; the payload is the native record of that event.
/** The updater's check, with a build that has no update source told apart from "no update". */
async function checkedUpdate(): Promise<UpdaterOffer | null> {
  const answer = await updater.check()
  if (answer && 'configured' in answer) throw new NoUpdateSourceError()
  return answer
}

function subscribe<P>(eventName: EventName, handler: (payload: P) => void): Promise<Remover> {
  return Promise.resolve(listen(eventName, (payload) => handler(payload as P)))
}

export function createShellClient() {
  return {
    mode: 'quorvane-shell' as string,

    // Start-up state, settings, capture, sessions and analysis
    getBootstrapState: () => invokeCommand<BootstrapState>('get_bootstrap_state'),
    getStorageStats: () => invokeCommand<StorageStats>('get_storage_stats'),
    listLocalWorkspaces: () => invokeCommand<LocalWorkspaceSummary[]>('list_local_workspaces'),
    switchActiveWorkspace: (workspaceId: string) =>
      invokeCommand<BootstrapState>('switch_active_workspace', { workspaceId }),
    enableCodexTelemetry: () => invokeCommand<BootstrapState>('enable_codex_telemetry'),
    setAnalysisEventBudgetMb: (value: number) =>
      invokeCommand<BootstrapState>('set_analysis_event_budget_mb', { value }),
    setConversationOutputCharCap: (value: number) =>
      invokeCommand<BootstrapState>('set_conversation_output_char_cap', { value }),
    syncCodexCapture: () => invokeCommand<SyncResult>('sync_codex_capture'),
    getDashboardSnapshot: () => invokeCommand<DashboardSnapshot>('get_dashboard_snapshot'),
    /**
     * With `limit`, only the first sessions and no token usage ranges (the chart is drawn with the
     * whole list) unless they are every session; the filter options still cover all of them.
     */
    getSessionBrowserSnapshot: (limit?: number) =>
      invokeCommand<SessionBrowserSnapshot>(
        'get_session_browser_snapshot',
        limit === undefined ? {} : { limit, includeTokenUsage: false },
      ),
    getSessionDetailSnapshot: (sessionId: string) =>
      invokeCommand<SessionDetailSnapshot>('get_session_detail_snapshot', { sessionId }),
    /** With `limit`, only the first calls; the summary and groups still count all of them. */
    getSessionToolsSnapshot: (sessionId: string, limit?: number) =>
      invokeCommand<SessionToolsSnapshot>('get_session_tools_snapshot', limit === undefined ? { sessionId } : { sessionId, limit }),
    getSessionToolCallDetail: (sessionId: string, callId: string) =>
      invokeCommand<SessionToolCallDetail | null>('get_session_tool_call_detail', { sessionId, callId }),
    getSessionThinkingBlocks: (sessionId: string) =>
      invokeCommand<SessionThinkingBlock[]>('get_session_thinking_blocks', { sessionId }),
    getSessionConversationMessages: (sessionId: string) =>
      invokeCommand<SessionConversationMessage[]>('get_session_conversation_messages', { sessionId }),
    setSessionSentimentVote: (sessionId: string, sentiment: string) =>
      invokeCommand<SessionSentimentVote>('set_session_sentiment_vote', { sessionId, sentiment }),
    clearSessionSentimentVote: (sessionId: string) =>
      invokeCommand<null>('clear_session_sentiment_vote', { sessionId }),
    listPendingSessionSentimentPrompts: (limit?: number) =>
      invokeCommand<SessionSentimentPrompt[]>('list_pending_session_sentiment_prompts', { limit }),
    dismissSessionSentimentPrompt: (sessionId: string, reason: string) =>
      invokeCommand<null>('dismiss_session_sentiment_prompt', { sessionId, reason }),
    relinkSessionProject: (input: RelinkSessionProjectInput) => invokeCommand<null>('relink_session_project', { input }),
    getSessionAnalysisState: (sessionId: string) =>
      invokeCommand<SessionAnalysisState>('get_session_analysis_state', { sessionId }),
    getSessionAnalysisAgentsFile: (sessionId: string) =>
      invokeCommand<string>('get_session_analysis_agents_file', { sessionId }),
    startSessionAnalysis: (sessionId: string) => invokeCommand<SessionAnalysisState>('start_session_analysis', { sessionId }),
    sendSessionAnalysisMessage: (sessionId: string, message: string) =>
      invokeCommand<SessionAnalysisState>('send_session_analysis_message', { sessionId, message }),
    interruptSessionAnalysis: (sessionId: string) =>
      invokeCommand<SessionAnalysisState>('interrupt_session_analysis', { sessionId }),

    // Projects, worktrees and project threads
    getProjectManagerSettings: () => invokeCommand<ProjectManagerSettings>('get_project_manager_settings'),
    setProjectManagerSettings: (settings: ProjectManagerSettings) =>
      invokeCommand<ProjectManagerSettings>('set_project_manager_settings', { settings }),
    listProjectCandidates: () => invokeCommand<ProjectCandidate[]>('list_project_candidates'),
    listManagedProjects: () => invokeCommand<ManagedProjectSummary[]>('list_managed_projects'),
    getManagedProjectDetail: (projectId: string) =>
      invokeCommand<ManagedProjectDetail>('get_managed_project_detail', { projectId }),
    addManagedProject: (path: string) => invokeCommand<ManagedProjectDetail>('add_managed_project', { path }),
    removeManagedProject: (projectId: string, deleteSnapshots = false) =>
      invokeCommand<null>('remove_managed_project', { projectId, deleteSnapshots }),
    rescanManagedProject: (projectId: string) => invokeCommand<ManagedProjectDetail>('rescan_managed_project', { projectId }),
    openProjectPathInEditor: (path: string, editorOverride?: string | null) =>
      invokeCommand<null>('open_project_path_in_editor', { path, editorOverride: editorOverride ?? null }),
    revealProjectPathInFinder: (path: string) => invokeCommand<null>('reveal_project_path_in_finder', { path }),
    listProjectWorktrees: () => invokeCommand<ProjectWorktreeRecord[]>('list_project_worktrees'),
    createProjectWorktree: (input: CreateProjectWorktreeInput) => invokeCommand<ProjectWorktreeRecord>('create_project_worktree', { input }),
    archiveProjectWorktree: (worktreeId: string) =>
      invokeCommand<ProjectWorktreeRecord>('archive_project_worktree', { worktreeId }),
    restoreArchivedProjectWorktree: (worktreeId: string) =>
      invokeCommand<ProjectWorktreeRecord>('restore_archived_project_worktree', { worktreeId }),
    deleteProjectWorktree: (worktreeId: string) => invokeCommand<null>('delete_project_worktree', { worktreeId }),
    listArchiveSnapshots: () => invokeCommand<ArchiveSnapshotRecord[]>('list_archive_snapshots'),
    restoreArchiveSnapshot: (path: string) => invokeCommand<RestoredSnapshotRecord>('restore_archive_snapshot', { path }),
    deleteArchiveSnapshot: (path: string) => invokeCommand<null>('delete_archive_snapshot', { path }),
    getProjectThreadDefaults: (projectId: string) =>
      invokeCommand<ProjectThreadDefaults>('get_project_thread_defaults', { projectId }),
    setProjectThreadDefaults: (defaults: ProjectThreadDefaults) =>
      invokeCommand<ProjectThreadDefaults>('set_project_thread_defaults', { defaults }),
    listProjectThreads: (projectId?: string | null, includeArchived?: boolean) =>
      invokeCommand<ProjectThreadSummary[]>('list_project_threads', {
        projectId: projectId ?? null,
        includeArchived: includeArchived ?? false,
      }),
    getProjectThreadDetail: (threadId: string) =>
      invokeCommand<ProjectThreadDetail>('get_project_thread_detail', { threadId }),
    // A build that cannot list the user's own Codex threads yet offers none for import, rather
    // than failing the whole Threads overview.
    listExternalProjectThreads: async (projectId: string) =>
      answers('list_external_project_threads')
        ? invokeCommand<ExternalCodexThreadSummary[]>('list_external_project_threads', { projectId })
        : [],
    createProjectThread: (input: CreateProjectThreadInput) => invokeCommand<ProjectThreadSummary>('create_project_thread', { input }),
    importProjectThread: (input: ImportProjectThreadInput) => invokeCommand<ProjectThreadSummary>('import_project_thread', { input }),
    sendProjectThreadMessage: (input: SendProjectThreadMessageInput) =>
      invokeCommand<ProjectThreadSummary>('send_project_thread_message', { input }),
    steerProjectThread: (input: SteerProjectThreadInput) => invokeCommand<ProjectThreadSummary>('steer_project_thread', { input }),
    interruptProjectThread: (threadId: string) =>
      invokeCommand<ProjectThreadSummary>('interrupt_project_thread', { threadId }),
    respondProjectThreadApproval: (input: RespondProjectThreadApprovalInput) =>
      invokeCommand<ProjectThreadSummary>('respond_project_thread_approval', { input }),
    forkProjectThread: (input: ForkProjectThreadInput) => invokeCommand<ProjectThreadSummary>('fork_project_thread', { input }),
    compactProjectThread: (threadId: string) => invokeCommand<ProjectThreadSummary>('compact_project_thread', { threadId }),
    renameProjectThread: (input: RenameProjectThreadInput) => invokeCommand<ProjectThreadSummary>('rename_project_thread', { input }),
    archiveProjectThread: (threadId: string) => invokeCommand<ProjectThreadSummary>('archive_project_thread', { threadId }),
    unarchiveProjectThread: (threadId: string) =>
      invokeCommand<ProjectThreadSummary>('unarchive_project_thread', { threadId }),

    // Codex and OpenCode accounts and usage
    getCodexAccountsSnapshot: () => invokeCommand<CodexAccountsSnapshot>('get_codex_accounts_snapshot'),
    captureCurrentCodexAccount: (displayName: string) =>
      invokeCommand<CodexAccountsSnapshot>('capture_current_codex_account', { displayName }),
    importCodexAccountFromAuthFile: (path: string, displayName: string) =>
      invokeCommand<CodexAccountsSnapshot>('import_codex_account_from_auth_file', { path, displayName }),
    switchCodexAccount: (accountId: string) =>
      invokeCommand<CodexAccountsSnapshot>('switch_codex_account', { accountId }),
    deleteCodexAccount: (accountId: string) =>
      invokeCommand<CodexAccountsSnapshot>('delete_codex_account', { accountId }),
    renameCodexAccount: (accountId: string, displayName: string) =>
      invokeCommand<CodexAccountsSnapshot>('rename_codex_account', { accountId, displayName }),
    startCodexOAuthLogin: (displayName: string) =>
      invokeCommand<OAuthLoginStart>('start_codex_oauth_login', { displayName }),
    completeCodexOAuthLogin: () => invokeCommand<CodexAccountsSnapshot>('complete_codex_oauth_login'),
    cancelCodexOAuthLogin: () => invokeCommand<null>('cancel_codex_oauth_login'),
    refreshCodexUsage: () => invokeCommand<CodexUsageSnapshot>('refresh_codex_usage'),
    refreshCodexAccountsUsage: () => invokeCommand<CodexAccountsSnapshot>('refresh_codex_accounts_usage'),
    getOpenCodeAccountsSnapshot: () => invokeCommand<OpenCodeAccountsSnapshot>('get_open_code_accounts_snapshot'),
    addOpenCodeAccount: (displayName: string, apiKey: string) =>
      invokeCommand<OpenCodeAccountsSnapshot>('add_open_code_account', { displayName, apiKey }),
    switchOpenCodeAccount: (accountId: string) =>
      invokeCommand<OpenCodeAccountsSnapshot>('switch_open_code_account', { accountId }),
    deleteOpenCodeAccount: (accountId: string) =>
      invokeCommand<OpenCodeAccountsSnapshot>('delete_open_code_account', { accountId }),
    renameOpenCodeAccount: (accountId: string, displayName: string) =>
      invokeCommand<OpenCodeAccountsSnapshot>('rename_open_code_account', { accountId, displayName }),
    refreshOpenCodeUsage: () => invokeCommand<OpenCodeUsageSnapshot>('refresh_open_code_usage'),
    refreshOpenCodeAccountsUsage: () => invokeCommand<OpenCodeAccountsSnapshot>('refresh_open_code_accounts_usage'),
    getOpenCodeBridgeStatus: () => invokeCommand<BridgeStatus>('get_opencode_bridge_status'),
    setOpenCodeBridgeEnabled: (enabled: boolean) => invokeCommand<null>('set_opencode_bridge_enabled', { enabled }),
    setOpenCodeBridgePort: (port: number) => invokeCommand<string>('set_opencode_bridge_port', { port }),
    requestOpenCodeExtensionRefresh: () => invokeCommand<null>('request_opencode_extension_refresh'),

    // The native side has no such command (it is not in the name table); the shell rejects the name.
    captureCurrentOpenCodeAccount: (displayName: string, apiKey: string) =>
      invoke<OpenCodeAccountsSnapshot>('capture_current_open_code_account', compact({ displayName, apiKey })),

    // Cloud account and cloud sync
    restoreDesktopCloudAuthSession: () => invokeCommand<DesktopCloudAuthBootstrapState>('restore_desktop_cloud_auth_session'),
    signupDesktopCloudAccount: (input: {
      email: string
      password: string
      workspaceName?: string | null
      acceptLegalDocuments: boolean
    }) =>
      invokeCommand<DesktopCloudAuthBootstrapState>('signup_desktop_cloud_account', {
        email: input.email,
        password: input.password,
        workspaceName: input.workspaceName,
        acceptLegalDocuments: input.acceptLegalDocuments,
      }),
    loginDesktopCloudAccount: (input: { email: string; password: string }) =>
      invokeCommand<DesktopCloudAuthBootstrapState>('login_desktop_cloud_account', { email: input.email, password: input.password }),
    startDesktopCloudGoogleLogin: () => invokeCommand<OAuthLoginStart>('start_desktop_cloud_google_login'),
    startDesktopCloudGoogleSignup: (acceptLegalDocuments: boolean) =>
      invokeCommand<OAuthLoginStart>('start_desktop_cloud_google_signup', { acceptLegalDocuments }),
    completeDesktopCloudGoogleLogin: () => invokeCommand<DesktopCloudAuthBootstrapState>('complete_desktop_cloud_google_login'),
    completeDesktopCloudGoogleSignup: (acceptLegalDocuments: boolean) =>
      invokeCommand<DesktopCloudAuthBootstrapState>('complete_desktop_cloud_google_signup', { acceptLegalDocuments }),
    cancelDesktopCloudGoogleLogin: () => invokeCommand<null>('cancel_desktop_cloud_google_login'),
    requestDesktopCloudEmailVerification: (email: string) =>
      invokeCommand<DesktopCloudAuthBootstrapState>('request_desktop_cloud_email_verification', { email }),
    confirmDesktopCloudEmailVerification: (input: { email: string; code: string }) =>
      invokeCommand<DesktopCloudAuthBootstrapState>('confirm_desktop_cloud_email_verification', {
        email: input.email,
        code: input.code,
      }),
    logoutDesktopCloudAccount: () => invokeCommand<DesktopCloudAuthBootstrapState>('logout_desktop_cloud_account'),
    getCloudSyncStatus: (input: CommandInput) =>
      invokeCloudSyncCommand<CloudSyncStatusSnapshot>('get_cloud_sync_status', { input }),
    setCloudSyncEnabled: (input: CommandInput) => invokeCommand<CloudSyncStatusSnapshot>('set_cloud_sync_enabled', { input }),
    confirmCloudSyncOnboardingDecision: (enabled: boolean) =>
      invokeCommand<CloudSyncStatusSnapshot>('confirm_cloud_sync_onboarding_decision', { enabled }),
    confirmCloudSyncOnboardingDecisions: (input: CommandInput) =>
      invokeCommand<CloudSyncStatusSnapshot>('confirm_cloud_sync_onboarding_decisions', { input }),
    runCloudSyncOutbox: (input: CommandInput) => invokeCloudSyncCommand<CloudSyncRunResult>('run_cloud_sync_outbox', { input }),
    getCloudSessionList: (limit?: number, offset?: number) =>
      invokeCloudSyncCommand<CloudSessionListSnapshot>('get_cloud_session_list', { limit, offset }),
    getCloudSessionDetail: (cloudManifestId: string) =>
      invokeCloudSyncCommand<CloudSessionDetailSnapshot>('get_cloud_session_detail', { cloudManifestId }),
    restoreCloudSessionManifest: (cloudManifestId: string) =>
      invokeCloudSyncCommand<CloudSessionRestoreResult>('restore_cloud_session_manifest', { cloudManifestId }),

    // Update and events
    async checkForAppUpdate(): Promise<AppUpdateInfo | null> {
      const update = await checkedUpdate()
      if (!update) return null
      return {
        version: update.version,
        currentVersion: update.currentVersion,
        notes: update.body,
        publishedAt: update.date,
      }
    },
    async installAppUpdate(onProgress?: (progress: AppUpdateProgress) => void): Promise<void> {
      const update = await checkedUpdate()
      if (!update) throw new Error('No update is available.')
      let downloadedBytes = 0
      let contentLength: number | null = null
      await updater.downloadAndInstall(update, (message) => {
        if (message.event === 'started') {
          contentLength = message.contentLength
          onProgress?.({ event: 'started', contentLength, downloadedBytes })
        } else if (message.event === 'progress') {
          downloadedBytes += message.chunkLength
          onProgress?.({ event: 'progress', chunkLength: message.chunkLength, contentLength, downloadedBytes })
        } else {
          onProgress?.({ event: 'finished', contentLength, downloadedBytes })
        }
      })
      await shellProcess.relaunch()
    },
    listenToSessionAnalysisEvents: (handler: (payload: SessionAnalysisEvent) => void) => subscribe('session-analysis-event', handler),
    listenToRuntimeProcessSignals: (handler: (payload: RuntimeProcessSignal) => void) => subscribe('runtime-process-signal', handler),
    listenToSessionCaptureEvents: (handler: (payload: SessionCaptureEvent) => void) => subscribe('session-capture-completed', handler),
    /** How far the capture passes of start-up got, while the page waits for them. */
    listenToSessionCaptureProgress: (handler: (payload: SessionCaptureProgress) => void) =>
      subscribe('session-capture-progress', handler),
    listenToProjectThreadRuntimeEvents: (handler: (payload: ProjectThreadRuntimeEvent) => void) =>
      subscribe('project-thread-runtime-event', handler),
  }
}

export type DesktopClient = ReturnType<typeof createShellClient>
