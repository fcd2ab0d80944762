import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CloudSyncCommandError, CloudSyncUnavailableError } from '@/client'
import type { CloudSyncStatusSnapshot } from '@/client/records'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from '../auth'
import { LONG_OFFLINE_TEXT, SHORT_OFFLINE_TEXT, useCloudSyncStore } from '../cloud-sync'
import { useDesktopCloudStore } from '../desktop-cloud'
import { type Client, withClient } from './fake-client'
import { CLOUD_VOCABULARY, cloudSession, cloudSyncStatus, pendingVerification, workspacePreference } from '@/fixtures/full-records'


const SESSION = cloudSession(
  { id: 'p1', email: 'ada@example.com', firstName: 'Ada', lastName: 'L' },
  { name: 'Ada WS', kind: 'PERSONAL' },
  { syncEnabled: true },
)

function statusOf(extra: Partial<CloudSyncStatusSnapshot> = {}): CloudSyncStatusSnapshot {
  const base = cloudSyncStatus({
    workspaceId: 'w1', workspaceName: 'Ada WS', workspaceKind: 'Personal', isSignedIn: true, syncEnabled: true,
    hasLocalSyncDecision: true, localSyncDecision: 'enabled', canUpload: true, syncState: 'healthy',
    debugIdentity: { resolvedPersonId: 'p1', hasDecisionForResolvedKey: true },
    ...extra,
  })
  if (!extra.workspacePreferences) {
    base.workspacePreferences = [workspacePreference({
      workspaceId: base.workspaceId, workspaceName: base.workspaceName, workspaceKind: base.workspaceKind, isActive: true,
      syncEnabled: base.syncEnabled, hasLocalSyncDecision: base.hasLocalSyncDecision, localSyncDecision: base.localSyncDecision,
    })]
  }
  return base
}

function setUp(client: Client, signedIn = true) {
  // An empty home: the native side answers the first page as the whole list, its chart with it.
  const full: Client = { getSessionBrowserSnapshot: vi.fn(async () => ({ sessions: [], tokenUsage: { ranges: { '7d': {} } } })), ...client }
  return withClient(full, () => {
    const auth = useAuthStore()
    if (signedIn) auth.applyState({ apiBaseUrl: 'http://127.0.0.1:1', session: SESSION, pendingEmailVerification: null, restoreDiagnostics: null })
    return { auth, sync: useCloudSyncStore(), ui: useDesktopCloudStore(), toast: useToastStore(), center: useNotificationCenterStore(), client: full }
  })
}

const START = Date.parse('2026-04-03T10:00:00Z')
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(START)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('cloud-sync store', () => {
  it('discards a status reply overtaken by a later request and tags the applied one with its reason', async () => {
    const replies: ((s: CloudSyncStatusSnapshot) => void)[] = []
    const { sync, auth } = setUp({ getCloudSyncStatus: () => new Promise((resolve) => replies.push(resolve)) })
    const first = sync.refreshStatus('initialize')
    const second = sync.refreshStatus('settings-route')
    expect(sync.isLoadingStatus).toBe(true)
    replies[1]!(statusOf({ workspaceName: 'newer', syncEnabled: false }))
    await second
    replies[0]!(statusOf({ workspaceName: 'older' }))
    await first
    expect(sync.status?.workspaceName).toBe('newer')
    expect(sync.lastStatusMutationSource).toBe('settings-route')
    expect(auth.session?.syncEnabled).toBe(false)
    expect(sync.isLoadingStatus).toBe(false)
  })

  it('an outage at a manual run: one offline toast that expires, no failure report, retries 20, 40, 80, 160, 300, 300 s, the long notice once in the centre after 10 min', async () => {
    const getCloudSyncStatus = vi.fn(async (): Promise<CloudSyncStatusSnapshot> => {
      throw new CloudSyncUnavailableError()
    })
    const { sync, toast, center } = setUp({
      getCloudSyncStatus,
      runCloudSyncOutbox: async () => {
        throw new CloudSyncUnavailableError()
      },
    })
    sync.status = statusOf()
    await sync.runOutbox('manual-run-outbox')
    expect(sync.serviceAvailability).toBe('temporarily_unavailable')
    expect(sync.errorMessage).toBe(SHORT_OFFLINE_TEXT)
    expect(toast.messages.map((m) => [m.text, m.variant])).toEqual([[SHORT_OFFLINE_TEXT, 'info']])
    expect(center.items).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(6_000)
    expect(toast.messages).toEqual([])

    const callTimes: number[] = []
    getCloudSyncStatus.mockImplementation(async () => {
      callTimes.push((Date.now() - START) / 1000)
      throw new CloudSyncUnavailableError()
    })
    for (let i = 0; i < 6; i++) {
      await vi.advanceTimersToNextTimerAsync()
      await flush()
    }
    expect(callTimes).toEqual([20, 60, 140, 300, 600, 900])
    // From the retry at 600 s on, the outage has lasted 10 minutes: the long text, noted once in the centre.
    expect(sync.errorMessage).toBe(LONG_OFFLINE_TEXT)
    expect(toast.messages).toEqual([])
    expect(center.items.map((i) => [i.kind, i.message])).toEqual([['notice', LONG_OFFLINE_TEXT]])

    getCloudSyncStatus.mockImplementation(async () => statusOf())
    await vi.advanceTimersToNextTimerAsync()
    await flush()
    expect([sync.serviceAvailability, sync.errorMessage, sync.serviceUnavailableSince]).toEqual(['available', null, null])
    expect(sync.lastServiceRecoveryAt).not.toBeNull()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('an outage seen by a background status load shows nothing at once', async () => {
    const { sync, toast } = setUp({ getCloudSyncStatus: async () => Promise.reject(new CloudSyncCommandError('x', 'cloud_sync_unavailable', true, 503)) })
    await sync.refreshStatus('initialize')
    expect([sync.serviceAvailability, sync.errorMessage, toast.messages.length]).toEqual(['temporarily_unavailable', null, 0])
  })

  it('another status failure is kept and reported, and leaves the service available', async () => {
    const { sync, toast } = setUp({ getCloudSyncStatus: async () => Promise.reject(new CloudSyncCommandError('<b>broken</b>')) })
    await sync.refreshStatus('settings-route')
    expect([sync.serviceAvailability, sync.errorMessage]).toEqual(['available', '<b>broken</b>'])
    expect(toast.messages.map((m) => m.text)).toEqual(['cloud-sync: <b>broken</b>'])
  })

  it('the 20 s timer runs a pass per tick and skips the tick after a clock jump over 60 s', async () => {
    const run = vi.fn(async () => ({ completedUploadCount: 0, status: statusOf() }))
    const { sync } = setUp({ runCloudSyncOutbox: run })
    sync.status = statusOf()
    sync.startAutoSync()
    await vi.advanceTimersByTimeAsync(20_000)
    expect(run).toHaveBeenCalledTimes(1)
    vi.setSystemTime(Date.now() + 3_600_000)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(run).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(run).toHaveBeenCalledTimes(2)
    sync.stopAutoSync()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a pass that uploads reloads the local list once and follows up while work is pending', async () => {
    const run = vi
      .fn()
      .mockResolvedValueOnce({ completedUploadCount: 1, status: statusOf({ pendingUploadCount: 2 }) })
      .mockResolvedValue({ completedUploadCount: 0, status: statusOf() })
    const { sync, client } = setUp({ runCloudSyncOutbox: run })
    sync.status = statusOf()
    await sync.runOutbox('manual-run-outbox')
    expect(client.getSessionBrowserSnapshot).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1_500)
    expect(run).toHaveBeenCalledTimes(2)
    expect(run).toHaveBeenLastCalledWith({ personId: 'p1' })
    expect(sync.lastStatusMutationSource).toBe('background-retry')
    expect(client.getSessionBrowserSnapshot).toHaveBeenCalledTimes(1)
  })

  it('a pressed pass reads as syncing at once, also when it joins a background pass, until the pass answers', async () => {
    const answers: ((r: unknown) => void)[] = []
    const run = vi.fn(() => new Promise((resolve) => answers.push(resolve)))
    const { sync, ui } = setUp({ runCloudSyncOutbox: run })
    sync.status = statusOf()
    const reading = () => [ui.ui.syncStateLabel, ui.ui.headerBadgeSyncLabel]

    // A background pass leaves the healthy reading alone: it runs every 20 s.
    const background = sync.runOutbox('auto-outbox')
    expect(reading()).toEqual(['Sync healthy', 'Sync healthy'])
    const pressed = sync.runOutbox('manual-run-outbox')
    expect(reading()).toEqual(['Syncing', 'Syncing'])
    expect(run).toHaveBeenCalledTimes(1)
    answers[0]!({ completedUploadCount: 0, status: statusOf() })
    await Promise.all([background, pressed])
    expect(reading()).toEqual(['Sync healthy', 'Sync healthy'])

    // Pressed alone, and the cloud never answers: syncing until the pass fails as offline.
    const alone = sync.runOutbox('manual-run-outbox')
    expect([...reading(), sync.isRunningOutbox]).toEqual(['Syncing', 'Syncing', true])
    answers[1]!(Promise.reject(new CloudSyncUnavailableError()))
    await alone
    expect(reading()).toEqual(['Sync offline', 'Sync offline'])
    expect(sync.isRunningOutbox).toBe(false)
  })

  it('a follow-up pass that fires after a sleep re-arms instead of running', async () => {
    const run = vi.fn(async () => ({ completedUploadCount: 0, status: statusOf() }))
    const { sync } = setUp({ runCloudSyncOutbox: run, getCloudSyncStatus: async () => statusOf({ pendingUploadCount: 3 }) })
    await sync.refreshStatus('initialize')
    vi.setSystemTime(Date.now() + 120_000)
    await vi.advanceTimersByTimeAsync(0)
    expect(run).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1_500)
    expect(run).toHaveBeenCalledTimes(1)
  })

  it('a failed background pass is reported without a database-lock toast; a manual one rethrows', async () => {
    const { sync, toast } = setUp({ runCloudSyncOutbox: async () => Promise.reject(new CloudSyncCommandError('database is locked')) })
    sync.status = statusOf()
    await expect(sync.runOutbox('auto-outbox')).rejects.toThrow('database is locked')
    expect(toast.messages).toHaveLength(0)
    await expect(sync.runOutbox('manual-run-outbox')).rejects.toThrow('database is locked')
    expect(toast.messages).toHaveLength(1)
  })

  it('restore reloads both lists; restore-all stops at the first failure', async () => {
    const restore = vi.fn(async (id: string) => {
      if (id === 'm2') throw new CloudSyncCommandError('archive digest mismatch')
      return { cloudManifestId: id, sessionId: `s-${id}`, sessionVersionSha256: 'x', localSourcePath: '/x', restoredAt: 'now' }
    })
    const list = { sessions: ['m1', 'm2', 'm3'].map((cloudManifestId) => ({ cloudManifestId, sessionId: cloudManifestId })), totalCount: 3 }
    const getCloudSessionList = vi.fn(async () => list)
    const { sync, client } = setUp({ restoreCloudSessionManifest: restore, getCloudSessionList })
    await sync.loadCloudSessions()
    await expect(sync.restoreAllVisibleCloudSessions()).rejects.toThrow('archive digest mismatch')
    expect(restore.mock.calls.map((c) => c[0])).toEqual(['m1', 'm2'])
    expect(client.getSessionBrowserSnapshot).toHaveBeenCalledTimes(1)
    expect(getCloudSessionList).toHaveBeenCalledTimes(2)
    expect(sync.isRestoringCloudSession).toBe(false)
  })

  it('history and listing follow the workspace kind and sign-in', async () => {
    const getCloudSessionList = vi.fn(async () => ({ sessions: [], totalCount: 0 }))
    const { sync } = setUp({ getCloudSyncStatus: async () => statusOf({ workspaceKind: 'TEAM', canUpload: false }), getCloudSessionList })
    sync.cloudSessions = { sessions: [], totalCount: 0, vocabulary: CLOUD_VOCABULARY }
    await sync.initialize('initialize')
    expect(getCloudSessionList).not.toHaveBeenCalled()
    expect(sync.cloudSessions).toBeNull()
    expect([sync.isCloudHistoryAvailable, sync.canRunOutbox]).toEqual([false, false])
  })
})

describe('desktop-cloud ui', () => {
  it.each([
    // state, signed in, pending verification, status, service down, label, readiness, can run
    ['signed_out', false, false, null, false, 'Signed out', 'Signed out', false],
    ['pending_verification', false, true, null, false, 'Verify email', 'Signed out', false],
    ['requires_sync_onboarding', true, false, statusOf({ hasLocalSyncDecision: false, canUpload: false }), false, 'Choose sync options', 'Decision required', false],
    ['blocked_workspace_kind', true, false, statusOf({ workspaceKind: 'team', hasLocalSyncDecision: false, canUpload: false }), false, 'Personal workspace only', 'Personal workspace only', false],
    ['disabled', true, false, statusOf({ syncEnabled: false }), false, 'Sync disabled', 'Disabled', false],
    ['temporarily_unavailable', true, false, statusOf(), true, 'Sync offline', 'Offline', false],
    ['healthy', true, false, statusOf({ syncState: 'signed_out' }), false, 'Sync healthy', 'Enabled', true],
    ['degraded', true, false, statusOf({ syncState: 'degraded' }), false, 'Sync needs attention', 'Enabled', true],
  ] as const)('%s', (state, signedIn, pending, status, down, label, readiness, canRun) => {
    const { sync, ui, auth } = setUp({}, signedIn)
    if (pending) auth.pendingEmailVerification = pendingVerification({ email: 'new@example.com' })
    sync.status = status
    if (down) sync.serviceAvailability = 'temporarily_unavailable'
    expect([ui.ui.syncState, ui.ui.syncStateLabel, ui.ui.settingsSyncReadinessLabel]).toEqual([state, label, readiness])
    expect(ui.ui.headerBadgeSyncLabel).toBe(signedIn ? label : 'Sign in to sync')
    expect(ui.ui.canRunCloudSync).toBe(canRun)
  })
})
