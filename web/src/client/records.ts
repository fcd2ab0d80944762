// The records the page receives from the native side (and from the preview
// client in its place), one type per command result or event payload. Members
// are camelCase and absent values arrive as null; `SyncResult` keeps the
// store's snake_case. Where a record belongs to a screen that reads more of it
// than the frame does, the members below its top level stay open
// (`OpenRecord`): they pass through the frame untouched and that screen's
// code narrows them.

/** A record whose members the frame does not read. */
// The session detail's conversation records, written out member by member in their own file.
export type { SessionConversationMessage, SessionThinkingBlock } from './session-detail-records'
import type { SessionThinkingBlock } from './session-detail-records'

// The session detail's other records, generated from their native field tables.
export type {
  AnalysisFinding,
  AnalysisRecord,
  AnalysisSummarySection,
  AnalysisThreadEventRecord,
  AnalysisThreadTurn,
  CommandAggregate,
  MemoryArtifactSummary,
  Recommendation,
  SentimentFrustrationFactor,
  SentimentInterruptionMetrics,
  SentimentKeyMoment,
  SessionAnalysisState,
  SessionDetail,
  SessionDetailSnapshot,
  SessionDetailToolCall,
  SessionSentimentAnalysis,
  SessionTelemetryEvent,
  SessionTelemetrySummary,
  SessionToolCallDetail,
  SessionToolsAggregate,
  SessionToolsSnapshot,
  SessionToolsSummary,
  SessionToolsToolCall,
  ToolAggregate,
} from './records.generated'
import type {
  AnalysisRecord,
  CommandAggregate,
  MemoryArtifactSummary,
  SessionAnalysisState,
  ToolAggregate,
} from './records.generated'

// The records generated from the native field tables.
export type {
  BridgeStatus,
  CodexAccountSummary,
  CodexAccountsSnapshot,
  CodexBlockingProcess,
  CodexUsageHistoryPoint,
  CodexUsageHistorySnapshot,
  CodexUsageSnapshot,
  OpenCodeAccountSummary,
  OpenCodeAccountsSnapshot,
  OpenCodeUsageSnapshot,
  VscodeBridgeSnapshot,
  VscodeTrackedTerminal,
} from './records.generated'
import type { CodexUsageHistorySnapshot } from './records.generated'

// Start-up state, workspaces, capture.
export type {
  ActiveWorkspaceSummary,
  BootstrapState,
  DatabaseStats,
  LocalWorkspaceSummary,
  StorageStats,
  SyncResult,
  TelemetryState,
} from './records.generated'
import type { TelemetryState } from './records.generated'

export type OpenRecord = { [member: string]: unknown }
/** ISO-8601 time text. */
export type IsoTime = string

// --- dashboard and runtime ---

export type {
  DashboardOverview,
  DashboardSessionItem,
  DashboardSnapshot,
  LiveRuntime,
  LiveRuntimeGroup,
  LiveTokenUsagePoint,
  ProcessSnapshot,
  RuntimeProcessSignal,
  SessionAnalysisEvent,
  SessionCaptureEvent,
  SessionCaptureProgress,
  SessionSentimentPrompt,
} from './records.generated'

// --- sessions ---

export type {
  FilterOption,
  SessionBrowserItem,
  SessionBrowserItem as SessionRow,
  SessionBrowserSnapshot,
  SessionSentimentVote,
  SessionTokenUsageSnapshot,
  TokenUsageBucket,
  TokenUsageOriginatorSeries,
  TokenUsageOriginatorValue,
  TokenUsageProjectSeries,
  TokenUsageProjectValue,
  TokenUsageRange,
} from './records.generated'
import type { SessionBrowserItem as SessionRow } from './records.generated'

/** The two votes the page sends; the native side stores the text it is given. */
export type Sentiment = 'positive' | 'negative'

// --- analysis ---

// --- projects and threads (their screens read the members) ---

export type {
  ArchiveSnapshotRecord,
  ManagedProjectDetail,
  ManagedProjectSummary,
  ProjectCandidate,
  ProjectManagerSettings,
  ProjectRelatedSession,
  ProjectWorktreeRecord,
  RestoredSnapshotRecord,
} from './records.generated'
export type {
  ExternalCodexThreadSummary,
  ProjectThreadApprovalRequest,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  ProjectThreadImportRecord,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  ProjectThreadTimelineRow,
  ProjectThreadTurnRecord,
} from './records.generated'

// What the page sends: the records the commands receive whole, and the argument names they read.
export type {
  ArgumentName,
  CloudSyncOnboardingConfirmationInput,
  CloudSyncSetEnabledInput,
  CloudSyncStatusRequestInput,
  CloudSyncWorkspacePreferenceInput,
  CreateProjectThreadInput,
  CreateProjectWorktreeInput,
  ForkProjectThreadInput,
  ImportProjectThreadInput,
  RelinkSessionProjectInput,
  RenameProjectThreadInput,
  RespondProjectThreadApprovalInput,
  SendProjectThreadMessageInput,
  SteerProjectThreadInput,
} from './records.generated'

// --- cloud account and sync ---

export type {
  CloudAuthRestoreDiagnostics,
  CloudAuthSession,
  CloudPendingEmailVerification,
  CloudPerson,
  CloudSessionDetailSnapshot,
  CloudSessionListSnapshot,
  CloudSessionRestoreResult,
  CloudSessionSummary,
  CloudSessionToolCallFact,
  CloudSessionTurnFact,
  CloudSyncDebugIdentitySnapshot,
  CloudSyncRunResult,
  CloudSyncStatusSnapshot,
  CloudSyncVocabulary,
  CloudSyncWorkspacePreference,
  CloudWorkspaceSummary,
  DesktopCloudAuthBootstrapState,
  OAuthLoginStart,
} from './records.generated'

// --- application update ---

// The updater's records as the shell sends them; the two below are the page's own views of them.
export type {
  UpdaterDownloadEvent,
  UpdaterDownloadFinished,
  UpdaterDownloadProgress,
  UpdaterDownloadStarted,
  UpdaterNoSource,
  UpdaterOffer,
} from './records.generated'

export interface AppUpdateInfo {
  version: string
  currentVersion: string
  notes: string | null
  publishedAt: string | null
}

export interface AppUpdateProgress {
  event: 'started' | 'progress' | 'finished'
  contentLength: number | null
  downloadedBytes: number
  chunkLength?: number
}

export type Remover = () => void
