import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { CloudSyncUnavailableError } from '@/client/cloud-sync-errors'
import type { CloudSessionDetailSnapshot, CloudSessionListSnapshot, CloudSyncStatus } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { useAuthStore } from './auth'
import { injectClient, startWallClockInterval } from './support'

export type CloudSyncReason = 'initialize' | 'auth-success' | 'workspace-change'

export const useCloudSyncStore = defineStore('cloud-sync', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const auth = useAuthStore()
  const status = shallowRef<CloudSyncStatus | null>(null)
  const isServiceUnavailable = ref(false)
  const cloudSessions = shallowRef<CloudSessionListSnapshot | null>(null)
  const selectedDetail = shallowRef<CloudSessionDetailSnapshot | null>(null)
  let requestSeq = 0
  let appliedSeq = 0
  let stopTimer: (() => void) | null = null

  const activeWorkspacePreference = computed(() => {
    const st = status.value
    if (!st) return null
    return st.workspacePreferences?.find((p) => p.workspaceId === st.workspaceId) ?? null
  })

  function handleFailure(err: unknown, source: string) {
    if (err instanceof CloudSyncUnavailableError) {
      isServiceUnavailable.value = true
      return
    }
    errors.report('cloud-sync', err, { taskContext: source === 'auto-outbox' ? 'background' : 'user' })
  }

  async function refreshStatus(source: string) {
    const seq = ++requestSeq
    try {
      const next = await client.getCloudSyncStatus({ personId: auth.session?.person?.id ?? null, source })
      // A reply overtaken by a later request's reply is stale.
      if (seq < appliedSeq) return
      appliedSeq = seq
      status.value = next
      isServiceUnavailable.value = false
    } catch (err) {
      handleFailure(err, source)
    }
  }

  async function initialize(reason: CloudSyncReason) {
    await refreshStatus(reason)
    const historyAvailable = !!auth.session && status.value?.workspaceKind?.toLowerCase() === 'personal'
    if (!historyAvailable) {
      cloudSessions.value = null
      selectedDetail.value = null
      return
    }
    try {
      cloudSessions.value = await client.getCloudSessionList()
    } catch (err) {
      handleFailure(err, reason)
      throw err
    }
  }

  async function runOutbox(source: string) {
    try {
      const result = await client.runCloudSyncOutbox({ personId: auth.session?.person?.id ?? null, source })
      if (result?.status) status.value = result.status as CloudSyncStatus
    } catch (err) {
      handleFailure(err, source)
    }
  }

  function startAutoSync() {
    stopAutoSync()
    stopTimer = startWallClockInterval(() => {
      if (status.value?.isSignedIn && status.value.syncEnabled) void runOutbox('auto-outbox')
    }, 20_000)
  }

  function stopAutoSync() {
    stopTimer?.()
    stopTimer = null
  }

  function applyStatus(next: CloudSyncStatus) {
    appliedSeq = ++requestSeq
    status.value = next
  }

  return {
    status, activeWorkspacePreference, isServiceUnavailable, cloudSessions, selectedDetail,
    initialize, refreshStatus, runOutbox, startAutoSync, stopAutoSync, applyStatus,
  }
})
