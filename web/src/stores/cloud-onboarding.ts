import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from './auth'
import { useCloudSyncStore } from './cloud-sync'

export type CloudDialogMode = 'login' | 'signup'
export type CloudDialogStep = 'sign-in' | 'workspace-type' | 'verify-email' | 'sync-decision'

export const useCloudOnboardingStore = defineStore('cloud-onboarding', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()
  const toast = useToastStore()
  const isDialogOpen = ref(false)
  const initialMode = ref<CloudDialogMode>('login')
  const step = ref<CloudDialogStep>('sign-in')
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
      step.value = 'sync-decision'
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
    step.value = 'sign-in'
    rememberedStateKey = null
  }

  function handleAuthSuccess() {
    if (auth.pendingEmailVerification) {
      step.value = 'verify-email'
      isDialogOpen.value = true
    } else if (requiresSyncDecision()) {
      step.value = 'sync-decision'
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
    if (!auth.pendingEmailVerification) step.value = 'sign-in'
  }

  function open(mode: CloudDialogMode) {
    initialMode.value = mode
    step.value = auth.pendingEmailVerification ? 'verify-email' : mode === 'signup' ? 'workspace-type' : 'sign-in'
    isDialogOpen.value = true
  }

  return {
    isDialogOpen, initialMode, step, requiresSyncDecision,
    handleStatusRefreshComplete, resetForSignOut, handleAuthSuccess, handleWorkspaceChange, closeIfAllowed,
    openSignup: () => open('signup'),
    openLogin: () => open('login'),
  }
})
