// Which events reach the user as a toast, with what text, and which only as a notification-centre
// entry: each row drives the real stores through one event against a fake client, then reads what
// was shown. A toast is for what the user did or must act on; it expires (unless it offers an
// action) and never carries a record dump.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CloudSyncCommandError, CloudSyncUnavailableError } from '@/client'
import type { CloudSyncStatusSnapshot, CodexAccountsSnapshot } from '@/client/records'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useAccountStore } from '@/stores/account'
import { useAuthStore } from '@/stores/auth'
import { SHORT_OFFLINE_TEXT, useCloudSyncStore } from '@/stores/cloud-sync'
import { SYNC_CHOICE_SAVED, useCloudOnboardingStore } from '@/stores/cloud-onboarding'
import { useDashboardStore } from '@/stores/dashboard'
import { withClient, type Client } from '@/stores/__tests__/fake-client'
import { cloudSession, cloudSyncStatus, workspacePreference } from '@/fixtures/full-records'

// An empty home: the native side answers the first sessions page as the whole list, its chart with it.
const EMPTY_HOME = { sessions: [], tokenUsage: { ranges: { '7d': {} } } }

const SESSION = cloudSession({ id: 'p1', email: 'ada@example.com' }, { name: 'Ada WS', kind: 'personal' })
const SIGNED_IN = { apiBaseUrl: 'http://127.0.0.1:5055', session: SESSION, pendingEmailVerification: null, restoreDiagnostics: null }

function status(decided: boolean, enabled = decided): CloudSyncStatusSnapshot {
  return cloudSyncStatus({
    workspaceId: 'w1', workspaceName: 'Ada WS', workspaceKind: 'personal', isSignedIn: true, syncEnabled: enabled,
    hasLocalSyncDecision: decided, localSyncDecision: decided ? 'enabled' : null, canUpload: enabled, syncState: 'healthy',
    debugIdentity: { resolvedPersonId: 'p1', hasDecisionForResolvedKey: decided },
    workspacePreferences: [workspacePreference({ workspaceId: 'w1', workspaceName: 'Ada WS', workspaceKind: 'personal', isActive: true, syncEnabled: enabled, hasLocalSyncDecision: decided })],
  })
}

function accounts(names: string[], current: { id: string; isManagedMatch: boolean }): CodexAccountsSnapshot {
  const list = names.map((n, i) => ({ id: `a${i}`, displayName: n, email: null, planType: null, authMode: 'api_key', isActive: false, isManagedMatch: true, latestUsage: null }))
  return {
    authFilePath: '/h/auth.json', storeFilePath: '/d/s.json', hasCurrentAuth: true, canSwitch: true, blockingProcesses: [],
    vscodeBridge: { connected: false, trackedTerminals: [] }, accounts: list,
    currentAuth: { ...list[0]!, id: current.id, isActive: true, isManagedMatch: current.isManagedMatch },
  } as unknown as CodexAccountsSnapshot
}

type Stores = ReturnType<typeof stores>
function stores() {
  return {
    auth: useAuthStore(), sync: useCloudSyncStore(), onboarding: useCloudOnboardingStore(),
    account: useAccountStore(), dashboard: useDashboardStore(),
  }
}

const ignore = () => {}

interface Row {
  event: string
  client: Client
  act: (s: Stores) => Promise<unknown>
  toasts: [variant: string, text: string][]
  centre: [kind: string, title: string][]
}

const rows: Row[] = [
  {
    event: 'a cloud sign-up that asks for the sync choice, then Confirm',
    client: {
      signupDesktopCloudAccount: async () => SIGNED_IN,
      getCloudSyncStatus: vi.fn().mockResolvedValueOnce(status(false)).mockResolvedValue(status(true)),
      confirmCloudSyncOnboardingDecisions: async () => status(true),
    },
    act: async ({ auth, sync, onboarding }) => {
      await auth.signup({ email: 'ada@example.com', password: 'long enough pw', acceptLegalDocuments: true })
      await sync.refreshStatus('auth-success')
      onboarding.handleAuthSuccess()
      await onboarding.confirmSyncPreferences([{ workspaceId: 'w1', enabled: true }])
    },
    toasts: [['success', SYNC_CHOICE_SAVED]],
    centre: [['notice', 'Sync choice needed']],
  },
  {
    event: 'a start while the cloud is down',
    client: { restoreDesktopCloudAuthSession: async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { outcome: 'cloud_unreachable', hadPersistedAuthIdentity: true } }) },
    act: ({ auth }) => auth.initialize(),
    toasts: [],
    centre: [['notice', 'Cloud offline']],
  },
  {
    event: 'a start after a deliberate sign-out',
    client: { restoreDesktopCloudAuthSession: async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { outcome: 'no_refresh_token', hadPersistedAuthIdentity: false } }) },
    act: ({ auth }) => auth.initialize(),
    toasts: [],
    centre: [],
  },
  {
    event: 'a start with the keyring locked',
    client: { restoreDesktopCloudAuthSession: async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { outcome: 'keyring_unavailable', hadPersistedAuthIdentity: true } }) },
    act: ({ auth }) => auth.initialize(),
    toasts: [],
    centre: [['notice', 'Cloud sign-in not read']],
  },
  {
    event: 'a start whose restore fails',
    client: { restoreDesktopCloudAuthSession: async () => Promise.reject(new Error('Desktop auth endpoint x returned 500: {"code":"boom"}')) },
    act: ({ auth }) => auth.initialize(),
    toasts: [],
    centre: [['business_failure', 'Cloud session restore failed']],
  },
  {
    event: 'closing the sign-in while it waits for the browser',
    client: {
      startCodexOAuthLogin: async () => ({ authUrl: 'http://127.0.0.1:1455/x', callbackPort: 1455 }),
      completeCodexOAuthLogin: () => new Promise((_, reject) => setTimeout(() => reject(new Error('OAuth login cancelled')), 10)),
      cancelCodexOAuthLogin: async () => undefined,
    },
    act: async ({ account }) => {
      await account.startOAuth('Work')
      const completing = account.completeOAuth().catch(ignore)
      await account.cancelOAuth()
      await vi.advanceTimersByTimeAsync(10)
      await completing
      expect(account.operationError).toBeNull()
    },
    toasts: [['info', 'Sign-in cancelled.']],
    centre: [],
  },
  {
    event: 'a switch over a live login no account held',
    client: {
      getCodexAccountsSnapshot: async () => accounts(['Work', 'Key'], { id: 'current-live-auth', isManagedMatch: false }),
      switchCodexAccount: async () => accounts(['Work', 'Key', 'API key account (previous live login)'], { id: 'a1', isManagedMatch: true }),
    },
    act: async ({ account }) => {
      await account.load()
      await account.switchAccount('a1')
    },
    toasts: [['success', 'The login that was live is kept as the saved account "API key account (previous live login)".']],
    centre: [],
  },
  {
    event: 'a refused switch',
    client: {
      getCodexAccountsSnapshot: async () => accounts(['Work'], { id: 'a0', isManagedMatch: true }),
      switchCodexAccount: async () => Promise.reject(new Error('Close 1 running Codex process before switching accounts.')),
    },
    act: async ({ account }) => {
      await account.load()
      await account.switchAccount('a0').catch(ignore)
    },
    toasts: [['error', 'account: Close 1 running Codex process before switching accounts.']],
    centre: [['business_failure', 'Account switch failed']],
  },
  {
    event: 'a manual sync run while the cloud is away',
    client: { runCloudSyncOutbox: async () => Promise.reject(new CloudSyncUnavailableError()) },
    act: async ({ auth, sync }) => {
      auth.applyState(SIGNED_IN)
      sync.status = status(true)
      await sync.runOutbox('manual-run-outbox')
    },
    toasts: [['info', SHORT_OFFLINE_TEXT]],
    centre: [],
  },
  {
    event: 'an automatic sync pass that fails',
    client: { runCloudSyncOutbox: async () => Promise.reject(new CloudSyncCommandError('failed to read session source /s.jsonl')) },
    act: async ({ auth, sync }) => {
      auth.applyState(SIGNED_IN)
      sync.status = status(true)
      await sync.runOutbox('auto-outbox').catch(ignore)
    },
    toasts: [],
    centre: [['business_failure', 'Cloud sync run failed']],
  },
  {
    event: 'a restore of a cloud session',
    client: {
      restoreCloudSessionManifest: async () => ({ cloudManifestId: 'm1', sessionId: 's-1', sessionVersionSha256: 'ab', localSourcePath: '/r', restoredAt: 'now' }),
      getCloudSessionList: async () => ({ sessions: [], totalCount: 0 }),
      getSessionBrowserSnapshot: async () => EMPTY_HOME,
    },
    act: ({ sync }) => sync.restoreCloudSession('m1'),
    toasts: [['success', 'Restored session s-1 to the local cache.']],
    centre: [],
  },
  {
    event: 'a restore past the size limit',
    client: {
      restoreCloudSessionManifest: async () =>
        Promise.reject(new CloudSyncCommandError("This session's cloud archive is larger than 1025 MiB, the largest archive this app downloads")),
    },
    act: async ({ sync }) => {
      await sync.restoreCloudSession('m1').catch(ignore)
      expect(sync.errorMessage).toBe("This session's cloud archive is larger than 1025 MiB, the largest archive this app downloads")
    },
    toasts: [['error', "cloud-sync: This session's cloud archive is larger than 1025 MiB, the largest archive this app downloads"]],
    centre: [['business_failure', 'Cloud restore failed']],
  },
  {
    event: 'a sync state that changed on its own',
    client: {},
    act: async ({ auth, sync, onboarding }) => {
      auth.applyState(SIGNED_IN)
      sync.status = status(true, true)
      onboarding.handleStatusRefreshComplete()
      sync.status = status(true, false)
      onboarding.handleStatusRefreshComplete()
    },
    toasts: [],
    centre: [['notice', 'Cloud sync changed']],
  },
  {
    event: 'a dashboard refresh in the background that fails',
    client: { getDashboardSnapshot: async () => Promise.reject(new Error('disk full')) },
    act: ({ dashboard }) => dashboard.load({ taskContext: 'background' }).catch(ignore),
    toasts: [],
    centre: [['business_failure', 'dashboard operation failed']],
  },
]

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('notice policy', () => {
  it.each(rows.map((r) => [r.event, r] as const))('%s', async (_event, row) => {
    const s = withClient({ getSessionBrowserSnapshot: async () => EMPTY_HOME, ...row.client }, stores)
    const toast = useToastStore()
    const centre = useNotificationCenterStore()
    await row.act(s)
    expect(toast.messages.map((m) => [m.variant, m.text])).toEqual(row.toasts)
    expect(centre.items.map((i) => [i.kind, i.title])).toEqual(row.centre)
    for (const m of toast.messages) {
      expect(m.details ?? '').not.toMatch(/^\s*[{[]/)
      if (!m.actions.length) expect(m.autoDismissMs).toBeGreaterThan(0)
    }
    for (const i of centre.items) if (i.kind === 'notice') expect(i.message).not.toMatch(/[{}]/)
    // Every toast goes away by itself.
    await vi.advanceTimersByTimeAsync(60_000)
    expect(toast.messages).toEqual([])
  })
})
