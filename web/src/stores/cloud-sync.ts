import { defineStore } from 'pinia'
import { computed, ref, shallowRef, type Ref } from 'vue'
import { CloudSyncCommandError, CloudSyncUnavailableError } from '@/client/cloud-sync-errors'
import type {
  CloudSessionDetailSnapshot,
  CloudSessionListSnapshot,
  CloudSessionRestoreResult,
  CloudSyncRunResult,
  CloudSyncStatusSnapshot,
} from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useNoticeStore } from '@/layout/stores/notices'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from './auth'
import { useSessionStore } from './session'
import { injectClient } from './support'

export type CloudSyncReason =
  | 'initialize'
  | 'auth-success'
  | 'workspace-change'
  | 'settings-route'
  | 'settings-logout'
  | 'sessions-route'
  | 'confirm'
  | 'toggle'
  | 'manual-run-outbox'
  | 'auto-outbox'
  | 'background-retry'

export const AUTO_SYNC_INTERVAL_MS = 20_000
export const FIRST_RETRY_DELAY_MS = 20_000
export const MAX_RETRY_DELAY_MS = 300_000
export const LONG_OUTAGE_MS = 600_000
/** A timer that fires this much later than planned slept through a suspend or a clock change. */
export const CLOCK_JUMP_MS = 60_000
const REARM_MS = 1_500

export const SHORT_OFFLINE_TEXT = 'Cloud sync is temporarily offline. We\u2019ll keep retrying in the background.'
export const LONG_OFFLINE_TEXT =
  'Cloud sync is currently offline. Quorvane will keep retrying in the background until the API is reachable again.'
// One toast slot for the outage notices, so a burst of failed calls replaces rather than stacks.
const OFFLINE_TOAST_KEY = 'cloud-sync-offline'

export function isCloudSyncUnavailable(err: unknown): boolean {
  return err instanceof CloudSyncUnavailableError || (err instanceof CloudSyncCommandError && err.code === 'cloud_sync_unavailable')
}

export const isPersonalKind = (kind: unknown) => String(kind ?? '').trim().toLowerCase() === 'personal'

type Availability = 'available' | 'temporarily_unavailable'

export const useCloudSyncStore = defineStore('cloud-sync', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const toast = useToastStore()
  const notices = useNoticeStore()
  const auth = useAuthStore()
  const sessions = useSessionStore()

  const status = shallowRef<CloudSyncStatusSnapshot | null>(null)
  const runResult = shallowRef<CloudSyncRunResult | null>(null)
  const cloudSessions = shallowRef<CloudSessionListSnapshot | null>(null)
  const selectedCloudSessionDetail = shallowRef<CloudSessionDetailSnapshot | null>(null)
  const statusLoadsRunning = ref(0)
  const isRunningOutbox = ref(false)
  /** A pass the user asked for is running: the sync state reads as syncing until it answers. */
  const isPassShown = ref(false)
  let runningPass: Promise<CloudSyncRunResult | null> | null = null
  const isLoadingCloudSessions = ref(false)
  const isLoadingCloudSessionDetail = ref(false)
  const isRestoringCloudSession = ref(false)
  const errorMessage = ref<string | null>(null)
  const serviceAvailability = ref<Availability>('available')
  const serviceUnavailableSince = ref<string | null>(null)
  const serviceUnavailableWarningShownAt = ref<string | null>(null)
  const lastServiceRecoveryAt = ref<string | null>(null)
  const lastStatusMutationSource = ref<CloudSyncReason | null>(null)
  const lastStatusMutationAt = ref<string | null>(null)

  let requestCounter = 0
  let lastAppliedRequest = 0
  let retryDelayMs = FIRST_RETRY_DELAY_MS
  let autoSyncHandle: ReturnType<typeof setInterval> | null = null
  let followUpHandle: ReturnType<typeof setTimeout> | null = null
  let retryHandle: ReturnType<typeof setTimeout> | null = null

  const isLoadingStatus = computed(() => statusLoadsRunning.value > 0)
  const syncEnabled = computed(() => !!status.value?.syncEnabled)
  const hasLocalSyncDecision = computed(() => !!status.value?.hasLocalSyncDecision)
  const localSyncDecision = computed(() => status.value?.localSyncDecision ?? null)
  const workspacePreferences = computed(() => status.value?.workspacePreferences ?? [])
  const activeWorkspacePreference = computed(() => {
    const st = status.value
    return st ? (st.workspacePreferences?.find((p) => p.workspaceId === st.workspaceId) ?? null) : null
  })
  const isPersonal = computed(() => isPersonalKind(status.value?.workspaceKind))
  const requiresLocalSyncDecision = computed(() => {
    const pref = activeWorkspacePreference.value
    return !!pref && auth.isCloudMode && isPersonalKind(pref.workspaceKind ?? status.value?.workspaceKind) && !pref.hasLocalSyncDecision
  })
  const isServiceTemporarilyUnavailable = computed(() => serviceAvailability.value === 'temporarily_unavailable')
  const canRunOutbox = computed(
    () => !!status.value && syncEnabled.value && isPersonal.value && auth.isCloudMode && !isServiceTemporarilyUnavailable.value,
  )
  const isCloudHistoryAvailable = computed(() => auth.isCloudMode && isPersonal.value)

  const personId = () => auth.session?.person?.id ?? null
  const nowIso = () => new Date().toISOString()

  function hasPendingWork(st: CloudSyncStatusSnapshot | null): boolean {
    if (!st || !st.canUpload || !st.syncEnabled || !isPersonalKind(st.workspaceKind)) return false
    return (st.pendingUploadCount ?? 0) > 0 || (st.inFlightUploadCount ?? 0) > 0
  }

  /** Applies a reply unless a later request's reply already was; true when it became the status. */
  function applyStatus(next: CloudSyncStatusSnapshot, requestId: number, reason: CloudSyncReason): boolean {
    if (requestId < lastAppliedRequest) return false
    lastAppliedRequest = requestId
    status.value = next
    lastStatusMutationSource.value = reason
    lastStatusMutationAt.value = nowIso()
    auth.setSessionSyncEnabled(!!next.syncEnabled)
    return true
  }

  function clearRetry() {
    if (retryHandle !== null) clearTimeout(retryHandle)
    retryHandle = null
  }

  function armFollowUp(delayMs: number) {
    if (followUpHandle !== null) clearTimeout(followUpHandle)
    const armedAt = Date.now()
    followUpHandle = setTimeout(() => {
      followUpHandle = null
      if (Date.now() - armedAt > CLOCK_JUMP_MS || isRunningOutbox.value) {
        armFollowUp(REARM_MS)
        return
      }
      if (canRunOutbox.value) void runOutbox('background-retry').catch(() => {})
    }, delayMs)
  }

  function markAvailable() {
    if (serviceAvailability.value === 'temporarily_unavailable') lastServiceRecoveryAt.value = nowIso()
    serviceAvailability.value = 'available'
    serviceUnavailableSince.value = null
    serviceUnavailableWarningShownAt.value = null
    retryDelayMs = FIRST_RETRY_DELAY_MS
    clearRetry()
    errorMessage.value = null
  }

  function resetAvailabilityQuietly() {
    serviceAvailability.value = 'available'
    serviceUnavailableSince.value = null
    serviceUnavailableWarningShownAt.value = null
    retryDelayMs = FIRST_RETRY_DELAY_MS
    clearRetry()
  }

  function markUnavailable(err: unknown, showNow: boolean) {
    if (serviceAvailability.value === 'available') {
      serviceUnavailableSince.value = nowIso()
      retryDelayMs = FIRST_RETRY_DELAY_MS
    }
    serviceAvailability.value = 'temporarily_unavailable'
    const since = Date.parse(serviceUnavailableSince.value ?? nowIso())
    if (Date.now() - since >= LONG_OUTAGE_MS) {
      errorMessage.value = LONG_OFFLINE_TEXT
      // A long outage nobody asked about is noted once, where it does not cover the window.
      if (!serviceUnavailableWarningShownAt.value) {
        serviceUnavailableWarningShownAt.value = nowIso()
        notices.diagnostic('cloud-sync', 'Cloud sync offline', LONG_OFFLINE_TEXT, messageOf(err), 'cloud-sync-offline')
      }
    } else {
      errorMessage.value = showNow ? SHORT_OFFLINE_TEXT : null
      // The user asked for something the cloud could not answer: a word that goes away again.
      if (showNow) toast.infoDetailed(SHORT_OFFLINE_TEXT, { key: OFFLINE_TOAST_KEY })
    }
    scheduleRetry()
  }

  function scheduleRetry() {
    const session = auth.session
    const kind = status.value?.workspaceKind ?? (session?.activeWorkspace as { kind?: string } | undefined)?.kind
    const enabled = status.value ? status.value.syncEnabled : !!session?.syncEnabled
    if (!auth.isCloudMode || !isPersonalKind(kind) || !enabled) return
    clearRetry()
    const delay = retryDelayMs
    retryDelayMs = Math.min(retryDelayMs * 2, MAX_RETRY_DELAY_MS)
    retryHandle = setTimeout(() => {
      retryHandle = null
      void refreshStatus('background-retry')
    }, delay)
  }

  async function refreshStatus(reason: CloudSyncReason = 'initialize'): Promise<void> {
    const requestId = ++requestCounter
    statusLoadsRunning.value += 1
    try {
      const next = await client.getCloudSyncStatus({ personId: personId() })
      markAvailable()
      if (applyStatus(next, requestId, reason) && hasPendingWork(next)) armFollowUp(0)
    } catch (err) {
      if (isCloudSyncUnavailable(err)) {
        markUnavailable(err, false)
      } else {
        resetAvailabilityQuietly()
        errorMessage.value = messageOf(err)
        errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync status failed' })
      }
    } finally {
      statusLoadsRunning.value -= 1
    }
  }

  async function setEnabled(enabled: boolean): Promise<CloudSyncStatusSnapshot> {
    const requestId = ++requestCounter
    try {
      const next = await client.setCloudSyncEnabled({ enabled, personId: personId() })
      markAvailable()
      if (applyStatus(next, requestId, 'toggle') && enabled) armFollowUp(0)
      return next
    } catch (err) {
      errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync toggle failed' })
      throw err
    }
  }

  async function confirmLocalDecisions(input: { preferences: { workspaceId: string; enabled: boolean }[] }): Promise<CloudSyncStatusSnapshot> {
    const requestId = ++requestCounter
    try {
      const preferences = input.preferences.map((p) => ({ workspaceId: p.workspaceId, enabled: p.enabled }))
      const next = await client.confirmCloudSyncOnboardingDecisions({ preferences, personId: personId() })
      markAvailable()
      if (applyStatus(next, requestId, 'confirm') && next.syncEnabled) armFollowUp(0)
      return next
    } catch (err) {
      errorMessage.value = messageOf(err)
      errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync preference confirmation failed' })
      throw err
    }
  }

  async function confirmLocalDecision(enabled: boolean): Promise<CloudSyncStatusSnapshot> {
    const workspaceId = status.value?.workspaceId
    if (!status.value || !workspaceId) {
      const err = new Error('Cloud sync status is not loaded yet.')
      errorMessage.value = err.message
      errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync preference confirmation failed' })
      throw err
    }
    return confirmLocalDecisions({ preferences: [{ workspaceId, enabled }] })
  }

  async function runOutbox(reason: CloudSyncReason = 'manual-run-outbox'): Promise<CloudSyncRunResult | null> {
    const pressed = reason === 'manual-run-outbox'
    if (runningPass) {
      // Pressed while a background pass runs: that pass is the one asked for, shown until it ends.
      if (!pressed) return runResult.value
      isPassShown.value = true
      await runningPass.catch(() => null)
      return runResult.value
    }
    // A pressed pass reads as running at once; the background ones every 20 s stay quiet.
    if (pressed) isPassShown.value = true
    const pass = runPass(reason)
    runningPass = pass
    try {
      return await pass
    } finally {
      runningPass = null
      isPassShown.value = false
    }
  }

  async function runPass(reason: CloudSyncReason): Promise<CloudSyncRunResult | null> {
    isRunningOutbox.value = true
    const requestId = ++requestCounter
    try {
      const result = await client.runCloudSyncOutbox({ personId: personId() })
      markAvailable()
      runResult.value = result
      const applied = applyStatus(result.status, requestId, reason)
      if ((result.completedUploadCount ?? 0) > 0) void sessions.loadBrowser()
      if (applied && hasPendingWork(result.status)) armFollowUp(REARM_MS)
      return result
    } catch (err) {
      if (isCloudSyncUnavailable(err)) {
        markUnavailable(err, reason === 'manual-run-outbox')
        return runResult.value
      }
      const background = reason === 'auto-outbox' || reason === 'background-retry'
      errors.report('cloud-sync', err, { kind: 'business', title: 'Cloud sync run failed', taskContext: background ? 'background' : 'user' })
      throw err
    } finally {
      isRunningOutbox.value = false
    }
  }

  /**
   * Runs one cloud-session call under its busy flag; a failure (an outage as the offline notice) is
   * reported and rethrown, and with `keepMessage` also kept in the history's message box.
   */
  async function sessionCall<T>(busy: Ref<boolean>, title: string, run: () => Promise<T>, keepMessage = false): Promise<T> {
    busy.value = true
    try {
      return await run()
    } catch (err) {
      if (isCloudSyncUnavailable(err)) {
        markUnavailable(err, true)
      } else {
        if (keepMessage) errorMessage.value = messageOf(err)
        errors.report('cloud-sync', err, { kind: 'business', title })
      }
      throw err
    } finally {
      busy.value = false
    }
  }

  async function loadCloudSessions(limit = 200, offset = 0): Promise<CloudSessionListSnapshot | null> {
    if (isLoadingCloudSessions.value) return cloudSessions.value
    return sessionCall(isLoadingCloudSessions, 'Cloud session browser failed', async () => {
      const list = await client.getCloudSessionList(limit, offset)
      markAvailable()
      cloudSessions.value = list
      const selected = selectedCloudSessionDetail.value
      if (selected && !list.sessions.some((s) => s.cloudManifestId === selected.cloudManifestId)) {
        selectedCloudSessionDetail.value = null
      }
      return list
    })
  }

  const loadCloudSessionDetail = (cloudManifestId: string): Promise<CloudSessionDetailSnapshot> =>
    sessionCall(isLoadingCloudSessionDetail, 'Cloud session detail failed', async () => {
      const detail = await client.getCloudSessionDetail(cloudManifestId)
      selectedCloudSessionDetail.value = detail
      markAvailable()
      return detail
    })

  // A restore that fails (a limit it hit, a bad archive) says why in the history's message box too.
  const restoreCloudSession = (cloudManifestId: string): Promise<CloudSessionRestoreResult> =>
    sessionCall(
      isRestoringCloudSession,
      'Cloud restore failed',
      async () => {
        const result = await client.restoreCloudSessionManifest(cloudManifestId)
        markAvailable()
        // Both reloads report their own failures; the restore itself has succeeded.
        await Promise.allSettled([sessions.loadBrowser(), loadCloudSessions()])
        console.info('[cloud-sync] restored', result)
        notices.done(`Restored session ${result.sessionId} to the local cache.`)
        return result
      },
      true,
    )

  async function restoreAllVisibleCloudSessions(): Promise<void> {
    for (const item of [...(cloudSessions.value?.sessions ?? [])]) await restoreCloudSession(item.cloudManifestId)
  }

  async function initialize(reason: CloudSyncReason = 'initialize'): Promise<void> {
    await refreshStatus(reason)
    if (!isCloudHistoryAvailable.value) {
      cloudSessions.value = null
      selectedCloudSessionDetail.value = null
      return
    }
    try {
      await loadCloudSessions()
    } catch {
      /* reported by loadCloudSessions; start-up and the watchers carry on */
    }
  }

  function startAutoSync() {
    if (autoSyncHandle !== null) clearInterval(autoSyncHandle)
    let previousTick = Date.now()
    autoSyncHandle = setInterval(() => {
      const now = Date.now()
      const gap = now - previousTick
      previousTick = now
      // A wake from sleep: the queued work is stale, the next tick picks up.
      if (gap > CLOCK_JUMP_MS) return
      if (canRunOutbox.value) void runOutbox('auto-outbox').catch(() => {})
    }, AUTO_SYNC_INTERVAL_MS)
  }

  function stopAutoSync() {
    if (autoSyncHandle !== null) clearInterval(autoSyncHandle)
    autoSyncHandle = null
    if (followUpHandle !== null) clearTimeout(followUpHandle)
    followUpHandle = null
    clearRetry()
  }

  function setErrorMessage(text: string | null) {
    errorMessage.value = text
  }

  return {
    status, runResult, cloudSessions, selectedCloudSessionDetail,
    isLoadingStatus, isRunningOutbox, isPassShown, isLoadingCloudSessions, isLoadingCloudSessionDetail, isRestoringCloudSession,
    errorMessage, serviceAvailability, serviceUnavailableSince, serviceUnavailableWarningShownAt, lastServiceRecoveryAt,
    lastStatusMutationSource, lastStatusMutationAt,
    syncEnabled, hasLocalSyncDecision, localSyncDecision, workspacePreferences, activeWorkspacePreference,
    requiresLocalSyncDecision, canRunOutbox, isCloudHistoryAvailable, isServiceTemporarilyUnavailable,
    refreshStatus, setEnabled, confirmLocalDecisions, confirmLocalDecision, runOutbox,
    loadCloudSessions, loadCloudSessionDetail, restoreCloudSession, restoreAllVisibleCloudSessions,
    initialize, startAutoSync, stopAutoSync, setErrorMessage,
  }
})
