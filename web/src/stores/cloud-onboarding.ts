import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useErrorStore } from '@/layout/stores/error'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from './auth'
import { useCloudSyncStore } from './cloud-sync'
import { injectClient } from './support'

export type CloudDialogMode = 'login' | 'signup'
export type CloudDialogStep = 'login' | 'signup-workspace-type' | 'signup-personal' | 'verify-email' | 'sync-preference-confirmation'

export const useCloudOnboardingStore = defineStore('cloud-onboarding', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()
  const toast = useToastStore()
  const errors = useErrorStore()
  const client = injectClient()
  const isDialogOpen = ref(false)
  const initialMode = ref<CloudDialogMode>('login')
  const step = ref<CloudDialogStep>('login')
  let rememberedStateKey: string | null = null

  function requiresSyncDecision(): boolean {
    const st = cloudSync.status
    return !!auth.session && !!st?.isSignedIn && st.workspaceKind?.toLowerCase() === 'personal' && !st.hasLocalSyncDecision
  }

  function stateKey(): string | null {
    const st = cloudSync.status
    return st ? `${st.workspaceId}:${st.syncState}` : null
  }

  function evaluateGuard() {
    if (requiresSyncDecision()) {
      step.value = 'sync-preference-confirmation'
      isDialogOpen.value = true
    }
  }

  function handleStatusRefreshComplete() {
    const key = stateKey()
    if (key && rememberedStateKey && key !== rememberedStateKey && cloudSync.status) {
      toast.info(`Cloud sync for ${cloudSync.status.workspaceName ?? 'this workspace'} is now ${cloudSync.status.syncState}.`)
    }
    rememberedStateKey = key
    evaluateGuard()
    if (!requiresSyncDecision() && step.value !== 'verify-email') isDialogOpen.value = false
  }

  function resetForSignOut() {
    isDialogOpen.value = false
    initialMode.value = 'login'
    step.value = 'login'
    rememberedStateKey = null
  }

  function handleAuthSuccess() {
    if (auth.pendingEmailVerification) {
      step.value = 'verify-email'
      isDialogOpen.value = true
    } else if (requiresSyncDecision()) {
      step.value = 'sync-preference-confirmation'
      isDialogOpen.value = true
    } else {
      isDialogOpen.value = false
    }
  }

  function handleWorkspaceChange() {
    rememberedStateKey = null
    evaluateGuard()
  }

  function closeIfAllowed() {
    if (requiresSyncDecision()) return
    evaluateGuard()
    isDialogOpen.value = false
    if (!auth.pendingEmailVerification) step.value = 'login'
  }

  /** Saves the per-workspace sync choices; true when they were stored and the dialog may close. */
  async function confirmSyncPreferences(preferences: { workspaceId: string; enabled: boolean }[]): Promise<boolean> {
    try {
      cloudSync.applyStatus(await client.confirmCloudSyncOnboardingDecisions({ personId: auth.session?.person?.id ?? null, preferences }))
    } catch (err) {
      errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync choice failed' })
      return false
    }
    return !requiresSyncDecision()
  }

  function open(mode: CloudDialogMode) {
    initialMode.value = mode
    step.value = auth.pendingEmailVerification
      ? 'verify-email'
      : requiresSyncDecision()
        ? 'sync-preference-confirmation'
        : mode === 'signup'
          ? 'signup-workspace-type'
          : 'login'
    isDialogOpen.value = true
  }

  return {
    isDialogOpen, initialMode, step, requiresSyncDecision,
    handleStatusRefreshComplete, resetForSignOut, confirmSyncPreferences, handleAuthSuccess, handleWorkspaceChange, closeIfAllowed,
    openSignup: () => open('signup'),
    openLogin: () => open('login'),
  }
})
