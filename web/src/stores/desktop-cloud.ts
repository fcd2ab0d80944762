import { defineStore } from 'pinia'
import { computed } from 'vue'
import { useAuthStore } from './auth'
import { isPersonalKind, useCloudSyncStore } from './cloud-sync'

export type AccountPhase = 'linked' | 'pending_verification' | 'connecting' | 'offline' | 'local'
export type SyncTone = 'healthy' | 'syncing' | 'degraded' | 'neutral'

export const SYNC_STATE_LABELS: Record<string, [label: string, tone: SyncTone]> = {
  healthy: ['Sync healthy', 'healthy'],
  syncing: ['Syncing', 'syncing'],
  degraded: ['Sync needs attention', 'degraded'],
  temporarily_unavailable: ['Sync offline', 'degraded'],
  connecting: ['Connecting', 'neutral'],
  disabled: ['Sync disabled', 'neutral'],
  blocked_workspace_kind: ['Personal workspace only', 'neutral'],
  pending_verification: ['Verify email', 'neutral'],
  requires_sync_onboarding: ['Choose sync options', 'neutral'],
  signed_out: ['Signed out', 'neutral'],
}

// Every cloud element of the page (header badge, settings, session browser, onboarding guard)
// reads this one record, so they never disagree about the account and sync state.
export const useDesktopCloudStore = defineStore('desktop-cloud', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()

  const ui = computed(() => {
    const session = auth.session
    const pending = auth.pendingEmailVerification
    const st = cloudSync.status
    const pref = cloudSync.activeWorkspacePreference
    // A kept sign-in the cloud could not be asked about yet is neither linked nor local only: while
    // the first restore waits for the cloud it is connecting, once the cloud did not answer offline.
    const connecting = auth.isInitializing && !!st?.isSignedIn
    const accountPhase: AccountPhase = session
      ? 'linked'
      : pending
        ? 'pending_verification'
        : auth.isOffline
          ? 'offline'
          : connecting
            ? 'connecting'
            : 'local'
    const isCloudLinked = accountPhase === 'linked'
    const workspaceKind = st?.workspaceKind ?? null
    const personal = isPersonalKind(workspaceKind)
    const serviceAvailable = !cloudSync.isServiceTemporarilyUnavailable
    const syncEnabled = !!(pref ? pref.syncEnabled : st?.syncEnabled)
    const hasLocalSyncDecision = !!(pref ? pref.hasLocalSyncDecision : st?.hasLocalSyncDecision)
    const requiresSyncOnboarding = isCloudLinked && personal && !hasLocalSyncDecision

    let syncState: string
    if (accountPhase === 'local') syncState = 'signed_out'
    else if (accountPhase === 'offline') syncState = 'temporarily_unavailable'
    else if (accountPhase === 'connecting') syncState = 'connecting'
    else if (accountPhase === 'pending_verification') syncState = 'pending_verification'
    else if (requiresSyncOnboarding) syncState = 'requires_sync_onboarding'
    else if (!personal) syncState = 'blocked_workspace_kind'
    else if (!syncEnabled) syncState = 'disabled'
    else if (!serviceAvailable) syncState = 'temporarily_unavailable'
    else if (cloudSync.isPassShown) syncState = 'syncing'
    else syncState = !st?.syncState || st.syncState === 'signed_out' ? 'healthy' : st.syncState
    const [syncStateLabel, syncStateTone] = SYNC_STATE_LABELS[syncState] ?? [syncState, 'neutral']

    const canShowCloudHistory = isCloudLinked && personal
    const canLoadCloudSessions = canShowCloudHistory && serviceAvailable
    let settingsSyncReadinessLabel = 'Disabled'
    if (accountPhase === 'offline') settingsSyncReadinessLabel = 'Offline'
    else if (accountPhase === 'connecting') settingsSyncReadinessLabel = 'Connecting'
    else if (!isCloudLinked) settingsSyncReadinessLabel = 'Signed out'
    else if (requiresSyncOnboarding) settingsSyncReadinessLabel = 'Decision required'
    else if (!personal) settingsSyncReadinessLabel = 'Personal workspace only'
    else if (!serviceAvailable) settingsSyncReadinessLabel = 'Offline'
    else if (syncEnabled) settingsSyncReadinessLabel = 'Enabled'

    return {
      accountPhase,
      isCloudLinked,
      personId: session?.person?.id ?? null,
      email: (session?.person?.email as string | undefined) || pending?.email || null,
      activeWorkspaceName: st?.workspaceName ?? auth.activeWorkspaceName,
      workspaceId: st?.workspaceId ?? null,
      workspaceKind,
      accessTokenExpiresOn: (session?.accessTokenExpiresOn as string | null | undefined) ?? null,
      syncState,
      syncStateLabel,
      syncStateTone,
      syncEnabled,
      hasLocalSyncDecision,
      requiresSyncOnboarding,
      shouldOpenSyncOnboarding: requiresSyncOnboarding,
      canShowCloudHistory,
      canLoadCloudSessions,
      shouldPrefetchCloudSessions: canLoadCloudSessions,
      shouldShowCloudHistoryUnavailable: !canShowCloudHistory,
      canRunCloudSync: isCloudLinked && serviceAvailable && !!st?.canUpload && syncEnabled,
      historyStatusLabel: syncStateLabel,
      headerBadgeModeLabel: accountPhase === 'connecting' ? 'Cloud connecting' : auth.modeLabel,
      headerBadgeSyncLabel: isCloudLinked
        ? syncStateLabel
        : accountPhase === 'offline'
          ? 'Retrying'
          : accountPhase === 'connecting'
            ? 'Connecting…'
            : 'Sign in to sync',
      headerBadgeTone: syncStateTone,
      settingsSyncReadinessLabel,
      pendingUploadCount: st?.pendingUploadCount ?? 0,
      failedUploadCount: st?.failedUploadCount ?? 0,
      projectedUploadCount: st?.projectedUploadCount ?? 0,
      blockedUploadCount: st?.blockedUploadCount ?? 0,
      apiBaseUrl: auth.apiBaseUrl,
      lastStatusSource: cloudSync.lastStatusMutationSource,
      lastStatusAt: cloudSync.lastStatusMutationAt,
      debugIdentity: st?.debugIdentity ?? null,
    }
  })

  return {
    ui,
    accountPhase: computed(() => ui.value.accountPhase),
    isCloudLinked: computed(() => ui.value.isCloudLinked),
    requiresSyncOnboarding: computed(() => ui.value.requiresSyncOnboarding),
    shouldOpenSyncOnboarding: computed(() => ui.value.shouldOpenSyncOnboarding),
    shouldPrefetchCloudSessions: computed(() => ui.value.shouldPrefetchCloudSessions),
    shouldShowCloudHistoryUnavailable: computed(() => ui.value.shouldShowCloudHistoryUnavailable),
    canLoadCloudSessions: computed(() => ui.value.canLoadCloudSessions),
    canRunCloudSync: computed(() => ui.value.canRunCloudSync),
  }
})
