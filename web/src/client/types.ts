// Records exchanged with the native side. The frame reads only a few members
// of each; the rest travel through untouched, so the types stay open.

/* eslint-disable @typescript-eslint/no-explicit-any */
export type JsonRecord = Record<string, any>

export interface WorkspaceSummary extends JsonRecord {
  id: string
  name: string
  kind: string
  membershipRole?: string | null
  isActive?: boolean
}

export interface UsageSnapshot extends JsonRecord {
  status?: string
  fetchedAt?: string | null
  primaryUsedPercent?: number | null
  primaryWindowMinutes?: number | null
  primaryResetsAt?: string | null
  secondaryUsedPercent?: number | null
  secondaryWindowMinutes?: number | null
  secondaryResetsAt?: string | null
  monthlyUsedPercent?: number | null
  monthlyWindowMinutes?: number | null
  monthlyResetsAt?: string | null
}

export interface AccountSummary extends JsonRecord {
  id: string
  displayName: string
  email: string | null
  planType: string | null
  isActive: boolean
  latestUsage?: UsageSnapshot | null
}

export interface BootstrapState extends JsonRecord {
  appName: string
  appVersion: string
  activeWorkspace: WorkspaceSummary
  activeCodexAccount: AccountSummary | null
  activeCodexUsage?: UsageSnapshot | null
  telemetry: JsonRecord & { configEnabled: boolean }
}

export interface LiveRuntimeGroup extends JsonRecord {
  runtimeType: string
  label?: string
  runningSessions: number
  memoryBytes?: number
}

export interface DashboardSnapshot extends JsonRecord {
  liveRuntime?: (JsonRecord & { totalRunningSessions?: number; groups: LiveRuntimeGroup[] }) | null
}

export interface CodexAccountsSnapshot extends JsonRecord {
  accounts: AccountSummary[]
  currentAuth: AccountSummary | null
  hasCurrentAuth: boolean
  canSwitch: boolean
  vscodeBridge?: { connected: boolean; trackedTerminals: { isDisposed: boolean; state: string }[] } | null
}

export interface CloudAuthState extends JsonRecord {
  apiBaseUrl: string | null
  session: (JsonRecord & { person: JsonRecord & { id: string; email?: string } }) | null
  pendingEmailVerification: (JsonRecord & { email: string }) | null
  restoreDiagnostics: JsonRecord | null
}

export interface CloudSyncStatus extends JsonRecord {
  workspaceId: string | null
  workspaceKind: string | null
  isSignedIn: boolean
  syncEnabled: boolean
  hasLocalSyncDecision: boolean
  syncState: string
  debugIdentity?: (JsonRecord & { resolvedPersonId: string | null }) | null
  workspacePreferences?: (JsonRecord & { workspaceId: string; syncEnabled: boolean; hasLocalSyncDecision: boolean })[]
}

export interface OAuthLoginStart {
  authUrl: string
  callbackPort: number
}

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
