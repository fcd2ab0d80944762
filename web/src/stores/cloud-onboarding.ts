import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useNoticeStore } from '@/layout/stores/notices'
import { useAuthStore } from './auth'
import { useCloudSyncStore } from './cloud-sync'
import { useDesktopCloudStore } from './desktop-cloud'

export type CloudDialogMode = 'login' | 'signup'
export type CloudDialogStep = 'login' | 'signup-workspace-type' | 'signup-personal' | 'verify-email' | 'sync-preference-confirmation'
export type GuardReason = 'status-refresh' | 'close-request' | 'auth-success' | 'workspace-change' | 'sync-confirm'

export const SYNC_STEP: CloudDialogStep = 'sync-preference-confirmation'
export const PREFERENCE_NOT_PERSISTED = 'The sync choice was not saved for this device. Try Confirm again.'
export const SYNC_CHOICE_SAVED = 'Sync choice saved for this device.'

// A personal workspace needs a sync choice made on this device; until it exists the cloud
// dialog stays open on the sync step and refuses to close except through Confirm or Logout.
export const useCloudOnboardingStore = defineStore('cloud-onboarding', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()
  const desktopCloud = useDesktopCloudStore()
  const notices = useNoticeStore()

  const isDialogOpen = ref(false)
  const initialMode = ref<CloudDialogMode>('login')
  const activeStep = ref<CloudDialogStep>('login')
  const isBlockingSyncChoice = ref(false)
  const lastEvaluatedWorkspaceId = ref<string | null>(null)
  const lastEvaluatedPersonId = ref<string | null>(null)
  let lastLoggedGuardKey: string | null = null
  let lastObservedStateKey: string | null = null
  let lastBlockerKey: string | null = null

  const requiresShellGuard = computed(() => desktopCloud.shouldOpenSyncOnboarding)
  const activeDebugIdentity = computed(() => cloudSync.status?.debugIdentity ?? null)
  const activeSyncGuardSnapshot = computed(() => {
    const ui = desktopCloud.ui
    const pref = cloudSync.activeWorkspacePreference
    const identity = activeDebugIdentity.value
    return {
      personId: ui.personId,
      workspaceId: ui.workspaceId,
      workspaceName: ui.activeWorkspaceName,
      hasLocalSyncDecision: ui.hasLocalSyncDecision,
      localSyncDecision: pref?.localSyncDecision ?? cloudSync.localSyncDecision,
      syncEnabled: ui.syncEnabled,
      decisionKey: (identity?.decisionKey as string | null | undefined) ?? null,
      syncEnabledKey: (identity?.syncEnabledKey as string | null | undefined) ?? null,
      lastStatusMutationSource: cloudSync.lastStatusMutationSource,
      lastStatusMutationAt: cloudSync.lastStatusMutationAt,
      requiresShellGuard: requiresShellGuard.value,
      lastEvaluatedPersonId: lastEvaluatedPersonId.value,
      lastEvaluatedWorkspaceId: lastEvaluatedWorkspaceId.value,
    }
  })

  /** What the console gets with a sync-choice notice: the guard snapshot with the resolved identity. */
  function guardRecord(reason: string) {
    const identity = activeDebugIdentity.value
    return {
      reason,
      ...activeSyncGuardSnapshot.value,
      resolvedPersonId: identity?.resolvedPersonId ?? null,
      resolvedWorkspaceId: (identity?.resolvedWorkspaceId as string | null | undefined) ?? null,
      hasDecisionForResolvedKey: (identity?.hasDecisionForResolvedKey as boolean | null | undefined) ?? null,
      localDecisionForResolvedKey: (identity?.localDecisionForResolvedKey as string | null | undefined) ?? null,
    }
  }

  function resetStep() {
    activeStep.value = initialMode.value === 'signup' ? 'signup-workspace-type' : 'login'
  }

  function closeAndReset() {
    isDialogOpen.value = false
    resetStep()
  }

  function evaluateShellGuard(reason: GuardReason = 'status-refresh'): boolean {
    const snap = activeSyncGuardSnapshot.value
    lastEvaluatedWorkspaceId.value = snap.workspaceId
    lastEvaluatedPersonId.value = snap.personId
    const guardKey = [reason, snap.personId, snap.workspaceId, snap.hasLocalSyncDecision, snap.localSyncDecision,
      snap.lastStatusMutationSource, snap.requiresShellGuard].join('|')
    if (guardKey !== lastLoggedGuardKey) {
      lastLoggedGuardKey = guardKey
      // The keys the choice was resolved from go to the log, never onto the dialog.
      console.info('cloud sync guard', guardRecord(reason))
    }
    if (requiresShellGuard.value) {
      initialMode.value = 'login'
      activeStep.value = SYNC_STEP
      isBlockingSyncChoice.value = true
      isDialogOpen.value = true
      noteSyncChoiceNeeded(reason)
      return true
    }
    isBlockingSyncChoice.value = false
    lastBlockerKey = null
    if (activeStep.value === SYNC_STEP) closeAndReset()
    return false
  }

  function noteSyncChoiceNeeded(reason: GuardReason) {
    const snap = activeSyncGuardSnapshot.value
    if (!snap.personId || !snap.workspaceId || !snap.workspaceName) return
    // Once per person and workspace while the choice is open: each refresh that finds it still open is no news.
    const key = [snap.personId, snap.workspaceId].join('|')
    if (key === lastBlockerKey) return
    lastBlockerKey = key
    notices.diagnostic(
      'cloud-sync',
      'Sync choice needed',
      `Choose whether ${snap.workspaceName} syncs to the cloud account on this device.`,
      guardRecord(reason),
      'cloud-sync-choice-needed',
    )
  }

  function observeSyncState() {
    const snap = activeSyncGuardSnapshot.value
    if (!snap.personId || !snap.workspaceId || !snap.workspaceName) {
      lastObservedStateKey = null
      return
    }
    const key = [snap.personId, snap.workspaceId, snap.hasLocalSyncDecision, snap.localSyncDecision, snap.syncEnabled].join('|')
    const previous = lastObservedStateKey
    lastObservedStateKey = key
    if (previous === null || previous === key) return
    notices.diagnostic(
      'cloud-sync',
      'Cloud sync changed',
      `Cloud sync for ${snap.workspaceName} is now ${snap.syncEnabled ? 'on' : 'off'} on this device.`,
      guardRecord('status-refresh'),
    )
  }

  function open(mode: CloudDialogMode) {
    initialMode.value = mode
    if (evaluateShellGuard('status-refresh')) return
    isBlockingSyncChoice.value = false
    activeStep.value = auth.pendingEmailVerification ? 'verify-email' : mode === 'signup' ? 'signup-workspace-type' : 'login'
    isDialogOpen.value = true
  }

  function closeIfAllowed() {
    if (isBlockingSyncChoice.value) return
    if (evaluateShellGuard('close-request')) return
    isDialogOpen.value = false
    if (!auth.pendingEmailVerification) resetStep()
  }

  function handleAuthSuccess() {
    lastObservedStateKey = null
    if (auth.pendingEmailVerification) {
      isBlockingSyncChoice.value = false
      activeStep.value = 'verify-email'
      isDialogOpen.value = true
      return
    }
    if (!evaluateShellGuard('auth-success')) closeAndReset()
  }

  function handleStatusRefreshComplete() {
    observeSyncState()
    if (!evaluateShellGuard('status-refresh') && activeStep.value !== 'verify-email') closeAndReset()
  }

  function handleWorkspaceChange() {
    lastObservedStateKey = null
    evaluateShellGuard('workspace-change')
  }

  function resetForSignOut() {
    isDialogOpen.value = false
    initialMode.value = 'login'
    activeStep.value = 'login'
    isBlockingSyncChoice.value = false
    lastEvaluatedWorkspaceId.value = null
    lastEvaluatedPersonId.value = null
    lastLoggedGuardKey = null
    lastObservedStateKey = null
    lastBlockerKey = null
  }

  /** Saves the per-workspace sync choices; true once the decision is stored under the resolved key. */
  async function confirmSyncPreferences(preferences: { workspaceId: string; enabled: boolean }[]): Promise<boolean> {
    cloudSync.setErrorMessage(null)
    // A failure is reported by the cloud-sync store and shown on the dialog's sync step.
    await cloudSync.confirmLocalDecisions({ preferences })
    await cloudSync.refreshStatus('confirm')
    const stillRequired = evaluateShellGuard('sync-confirm')
    const persisted =
      !!cloudSync.activeWorkspacePreference?.hasLocalSyncDecision && activeDebugIdentity.value?.hasDecisionForResolvedKey === true
    if (persisted && !stillRequired) {
      notices.done(SYNC_CHOICE_SAVED)
      return true
    }
    console.error('[cloud-sync] the sync choice did not persist', guardRecord('sync-confirm'))
    cloudSync.setErrorMessage(PREFERENCE_NOT_PERSISTED)
    notices.refused(PREFERENCE_NOT_PERSISTED)
    return false
  }

  return {
    isDialogOpen, initialMode, activeStep, isBlockingSyncChoice, lastEvaluatedWorkspaceId, lastEvaluatedPersonId,
    requiresShellGuard, activeDebugIdentity, activeSyncGuardSnapshot,
    openLogin: () => open('login'),
    openSignup: () => open('signup'),
    closeIfAllowed, evaluateShellGuard, handleAuthSuccess, handleStatusRefreshComplete, handleWorkspaceChange,
    confirmSyncPreferences, resetForSignOut,
  }
})
