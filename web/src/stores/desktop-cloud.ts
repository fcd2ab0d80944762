import { defineStore } from 'pinia'
import { computed } from 'vue'
import { useAuthStore } from './auth'
import { useCloudSyncStore } from './cloud-sync'

const SYNC_LABELS: Record<string, [string, string]> = {
  healthy: ['Sync healthy', 'healthy'],
  syncing: ['Syncing', 'syncing'],
  degraded: ['Sync needs attention', 'degraded'],
  offline: ['Sync offline', 'degraded'],
  disabled: ['Sync disabled', 'neutral'],
  blocked_workspace_kind: ['Personal workspace only', 'neutral'],
  verify_email: ['Verify email', 'neutral'],
  needs_decision: ['Choose sync options', 'neutral'],
  signed_out: ['Signed out', 'neutral'],
}

export const useDesktopCloudStore = defineStore('desktop-cloud', () => {
  const auth = useAuthStore()
  const cloudSync = useCloudSyncStore()

  const ui = computed(() => {
    const isCloudLinked = !!auth.session
    const email = (auth.session?.person?.email as string | undefined) || auth.pendingEmailVerification?.email || null
    let syncKey = cloudSync.status?.syncState ?? 'disabled'
    if (cloudSync.isServiceUnavailable) syncKey = 'offline'
    else if (auth.pendingEmailVerification) syncKey = 'verify_email'
    else if (cloudSync.status?.isSignedIn && !cloudSync.status.hasLocalSyncDecision && cloudSync.status.workspaceKind?.toLowerCase() === 'personal') {
      syncKey = syncKey === 'disabled' ? 'needs_decision' : syncKey
    }
    const [label, tone] = SYNC_LABELS[syncKey] ?? ['Sync disabled', 'neutral']
    const session = auth.session
    return {
      isCloudLinked,
      email,
      activeWorkspaceName: auth.activeWorkspaceName,
      accessTokenExpiresOn: (session?.accessTokenExpiresOn as string | null | undefined) ?? null,
      settingsSyncReadinessLabel: isCloudLinked ? label : 'Sign in to sync',
      headerBadgeModeLabel: isCloudLinked ? 'Cloud linked' : 'Local only',
      headerBadgeSyncLabel: isCloudLinked ? label : 'Sign in to sync',
      headerBadgeTone: isCloudLinked ? tone : 'neutral',
    }
  })

  return { ui }
})
