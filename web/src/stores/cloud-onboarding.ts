import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { messageOf } from '@/layout/stores/ids'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from './auth'
import { useCloudSyncStore } from './cloud-sync'
import { useDesktopCloudStore } from './desktop-cloud'

export type CloudDialogMode = 'login' | 'signup'
export type CloudDialogStep = 'login' | 'signup-workspace-type' | 'signup-personal' | 'verify-email' | 'sync-preference-confirmation'
export type GuardReason = 'status-refresh' | 'close-request' | 'auth-success' | 'workspace-change' | 'sync-confirm'

export const SYNC_STEP: CloudDialogStep = 'sync-preference-confirmation'
export const PREFERENCE_NOT_PERSISTED = 'Cloud sync preference did not persist for the resolved person/workspace key.'

// A personal workspace needs a sync choice made on this device; until it exists the cloud
// dialog stays open on the sync step and refuses to close except through Confirm or Logout.
export const useCloudOnboardingStore = defineStore('cloud-onboarding', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()
  const desktopCloud = useDesktopCloudStore()
  const toast = useToastStore()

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

  /** The toasts' details and copy text: the guard snapshot with the resolved identity, then the stack. */
  function diagnostics(reason: string): string {
    const identity = activeDebugIdentity.value
    const record = {
      reason,
      ...activeSyncGuardSnapshot.value,
      resolvedPersonId: identity?.resolvedPersonId ?? null,
      resolvedWorkspaceId: (identity?.resolvedWorkspaceId as string | null | undefined) ?? null,
      hasDecisionForResolvedKey: (identity?.hasDecisionForResolvedKey as boolean | null | undefined) ?? null,
      localDecisionForResolvedKey: (identity?.localDecisionForResolvedKey as string | null | undefined) ?? null,
    }
    const text = JSON.stringify(record, null, 2)
    const stack = new Error().stack
    return stack ? `${text}\n\nStack:\n${stack}` : text
  }

  function diagnosticToast(text: string, reason: string, variant: 'info' | 'success' | 'error' = 'info', extra = '') {
    const details = extra ? `${extra}\n\n${diagnostics(reason)}` : diagnostics(reason)
    const options = { details, copyText: details, persistent: true }
    if (variant === 'success') toast.successDetailed(text, options)
    else if (variant === 'error') toast.errorDetailed(text, options)
    else toast.infoDetailed(text, options)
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
      console.info('cloud sync guard', { ...activeSyncGuardSnapshot.value, reason })
    }
    if (requiresShellGuard.value) {
      initialMode.value = 'login'
      activeStep.value = SYNC_STEP
      isBlockingSyncChoice.value = true
      isDialogOpen.value = true
      showBlockerToast(reason)
      return true
    }
    isBlockingSyncChoice.value = false
    lastBlockerKey = null
    if (activeStep.value === SYNC_STEP) closeAndReset()
    return false
  }

  function showBlockerToast(reason: GuardReason) {
    const snap = activeSyncGuardSnapshot.value
    if (!snap.personId || !snap.workspaceId || !snap.workspaceName) return
    const key = [reason, snap.personId, snap.workspaceId, snap.hasLocalSyncDecision, snap.syncEnabled, snap.lastStatusMutationSource].join('|')
    if (key === lastBlockerKey) return
    lastBlockerKey = key
    diagnosticToast(
      `Cloud sync blocker opened for this device: ${snap.workspaceName} requires a local sync decision. Source: ${snap.lastStatusMutationSource ?? 'unknown'}.`,
      reason,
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
    diagnosticToast(
      `Cloud sync state changed for this device: ${snap.workspaceName} is now ${snap.syncEnabled ? 'enabled' : 'disabled'}, decision ${
        snap.hasLocalSyncDecision ? 'known' : 'missing'
      }. Source: ${snap.lastStatusMutationSource ?? 'unknown'}.`,
      'status-refresh',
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
    try {
      await cloudSync.confirmLocalDecisions({ preferences })
      await cloudSync.refreshStatus('confirm')
      const stillRequired = evaluateShellGuard('sync-confirm')
      const persisted =
        !!cloudSync.activeWorkspacePreference?.hasLocalSyncDecision && activeDebugIdentity.value?.hasDecisionForResolvedKey === true
      if (persisted && !stillRequired) {
        diagnosticToast('Saved cloud sync preference for this device.', 'sync-confirm', 'success')
        return true
      }
      cloudSync.setErrorMessage(PREFERENCE_NOT_PERSISTED)
      diagnosticToast(PREFERENCE_NOT_PERSISTED, 'sync-confirm', 'error')
      return false
    } catch (err) {
      diagnosticToast('Cloud sync preference confirmation failed.', 'sync-confirm', 'error', messageOf(err))
      throw err
    }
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
