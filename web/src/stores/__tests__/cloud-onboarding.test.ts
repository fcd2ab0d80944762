import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { CloudSyncStatusSnapshot } from '@/client/records'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from '../auth'
import { PREFERENCE_NOT_PERSISTED, SYNC_CHOICE_SAVED, useCloudOnboardingStore } from '../cloud-onboarding'
import { useCloudSyncStore } from '../cloud-sync'
import { type Client, withClient } from './fake-client'
import { cloudSession, cloudSyncStatus, pendingVerification, workspacePreference } from '@/fixtures/full-records'


const SESSION = cloudSession({ id: 'p1', email: 'ada@example.com' }, { name: 'Ada WS', kind: 'personal' })

function status(kind: string, decided: boolean, enabled = false, resolvedKnown = decided): CloudSyncStatusSnapshot {
  return cloudSyncStatus({
    workspaceId: 'w1', workspaceName: 'Ada WS', workspaceKind: kind, isSignedIn: true, syncEnabled: enabled,
    hasLocalSyncDecision: decided, localSyncDecision: decided ? (enabled ? 'enabled' : 'disabled') : null, canUpload: enabled,
    syncState: enabled ? 'healthy' : 'disabled',
    debugIdentity: { resolvedPersonId: 'p1', decisionKey: 'cloud_sync_onboarding_decision:p1:w1', hasDecisionForResolvedKey: resolvedKnown },
    workspacePreferences: [workspacePreference({ workspaceId: 'w1', workspaceName: 'Ada WS', workspaceKind: kind, isActive: true, syncEnabled: enabled, hasLocalSyncDecision: decided })],
  })
}

function setUp(opts: { session?: boolean; pending?: boolean; status?: CloudSyncStatusSnapshot | null; client?: Client } = {}) {
  return withClient({ getSessionBrowserSnapshot: async () => ({ sessions: [] }), ...opts.client }, () => {
    const auth = useAuthStore()
    auth.applyState({
      apiBaseUrl: '',
      session: opts.session === false ? null : SESSION,
      pendingEmailVerification: opts.pending ? pendingVerification({ email: 'ada@example.com' }) : null,
      restoreDiagnostics: null,
    })
    const sync = useCloudSyncStore()
    sync.status = opts.status ?? null
    return { auth, sync, onboarding: useCloudOnboardingStore(), toast: useToastStore(), center: useNotificationCenterStore() }
  })
}

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('cloud onboarding guard', () => {
  it.each([
    // case, session, pending, status, guard, dialog open, step after the sign-in hand-over
    ['signed out', false, false, null, false, false, 'login'],
    ['team workspace', true, false, status('TEAM', false), false, false, 'login'],
    ['decision missing', true, false, status('Personal', false), true, true, 'sync-preference-confirmation'],
    ['decision known', true, false, status('personal', true, true), false, false, 'login'],
    ['pending verification', false, true, null, false, true, 'verify-email'],
  ] as const)('%s', (_label, session, pending, st, guard, open, step) => {
    const { onboarding, toast, center } = setUp({ session, pending, status: st })
    expect(onboarding.evaluateShellGuard()).toBe(guard)
    expect(onboarding.isBlockingSyncChoice).toBe(guard)
    onboarding.handleAuthSuccess()
    expect([onboarding.isDialogOpen, onboarding.activeStep]).toEqual([open, step])
    // The dialog asks for the choice; the notice of it is the centre's, not a toast.
    expect(toast.messages).toEqual([])
    expect(center.items.map((i) => [i.kind, i.message])).toEqual(
      guard ? [['notice', 'Choose whether Ada WS syncs to the cloud account on this device.']] : [],
    )
  })

  it('while blocking a close request is refused; sign-out closes it and the next sign-in starts on login', () => {
    const { onboarding, auth, sync } = setUp({ status: status('personal', false) })
    onboarding.handleStatusRefreshComplete()
    expect([onboarding.isDialogOpen, onboarding.isBlockingSyncChoice]).toEqual([true, true])
    onboarding.closeIfAllowed()
    onboarding.openSignup()
    expect([onboarding.isDialogOpen, onboarding.activeStep]).toEqual([true, 'sync-preference-confirmation'])

    auth.applyState({ apiBaseUrl: '', session: null, pendingEmailVerification: null, restoreDiagnostics: null })
    sync.status = null
    onboarding.resetForSignOut()
    expect(onboarding.isDialogOpen).toBe(false)
    onboarding.openLogin()
    expect([onboarding.isDialogOpen, onboarding.activeStep, onboarding.isBlockingSyncChoice]).toEqual([true, 'login', false])
    onboarding.closeIfAllowed()
    expect(onboarding.isDialogOpen).toBe(false)
  })

  it('a confirmed choice that lands on the resolved key closes the dialog with the saved toast', async () => {
    const confirm = vi.fn(async () => status('personal', true, true))
    const { onboarding, toast } = setUp({
      status: status('personal', false),
      client: { confirmCloudSyncOnboardingDecisions: confirm, getCloudSyncStatus: async () => status('personal', true, true) },
    })
    onboarding.evaluateShellGuard()
    expect(await onboarding.confirmSyncPreferences([{ workspaceId: 'w1', enabled: true }])).toBe(true)
    expect(confirm).toHaveBeenCalledWith({ preferences: [{ workspaceId: 'w1', enabled: true }], personId: 'p1' })
    expect([onboarding.isDialogOpen, onboarding.isBlockingSyncChoice, onboarding.activeStep]).toEqual([false, false, 'login'])
    expect(toast.messages.map((m) => [m.variant, m.text, m.details, m.autoDismissMs !== null])).toEqual([
      ['success', SYNC_CHOICE_SAVED, null, true],
    ])
  })

  it('a choice accepted but not stored under the resolved key keeps the dialog with the error', async () => {
    const unresolved = status('personal', true, true, false)
    const { onboarding, sync, toast } = setUp({
      status: status('personal', false),
      client: { confirmCloudSyncOnboardingDecisions: async () => unresolved, getCloudSyncStatus: async () => unresolved },
    })
    onboarding.evaluateShellGuard()
    expect(await onboarding.confirmSyncPreferences([{ workspaceId: 'w1', enabled: true }])).toBe(false)
    expect(sync.errorMessage).toBe(PREFERENCE_NOT_PERSISTED)
    expect(toast.messages.filter((m) => m.variant === 'error').map((m) => m.text)).toEqual([PREFERENCE_NOT_PERSISTED])
  })

  it('a failed confirmation shows its toast, rethrows and the dialog stays blocking', async () => {
    const { onboarding, toast } = setUp({
      status: status('personal', false),
      client: { confirmCloudSyncOnboardingDecisions: async () => Promise.reject(new Error('Unknown workspace id')) },
    })
    onboarding.evaluateShellGuard()
    await expect(onboarding.confirmSyncPreferences([{ workspaceId: 'w1', enabled: false }])).rejects.toThrow('Unknown workspace id')
    expect(toast.messages.map((m) => m.text)).toEqual(['cloud-sync: Unknown workspace id'])
    expect([onboarding.isDialogOpen, onboarding.isBlockingSyncChoice]).toEqual([true, true])
  })

  it('a restored session with a decision: the first observation is silent, a toggle off is noted in the centre once', () => {
    const { onboarding, sync, toast, center } = setUp({ status: status('personal', true, true) })
    onboarding.handleStatusRefreshComplete()
    expect([onboarding.isDialogOpen, toast.messages.length, center.items.length]).toEqual([false, 0, 0])
    sync.status = status('personal', true, false)
    sync.lastStatusMutationSource = 'toggle'
    onboarding.handleStatusRefreshComplete()
    onboarding.handleStatusRefreshComplete()
    expect(toast.messages).toEqual([])
    expect(center.items.map((i) => i.message)).toEqual(['Cloud sync for Ada WS is now off on this device.'])
  })
})
