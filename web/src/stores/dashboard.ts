import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { DashboardSnapshot, RuntimeProcessSignal } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { injectClient, startWallClockInterval } from './support'

const STALE_AFTER_MS = 120_000

export const useDashboardStore = defineStore('dashboard', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const snapshot = shallowRef<DashboardSnapshot | null>(null)
  const isLoading = ref(false)
  const loadError = ref<string | null>(null)
  const lastLoadedAt = ref<number | null>(null)
  let stopTimer: (() => void) | null = null

  const liveRuntime = computed(() => snapshot.value?.liveRuntime ?? null)

  async function load(taskContext: 'user' | 'background' = 'user') {
    isLoading.value = true
    try {
      snapshot.value = await client.getDashboardSnapshot()
      lastLoadedAt.value = Date.now()
      loadError.value = null
    } catch (err) {
      const record = errors.report('dashboard', err, { taskContext })
      if (!record.handled) loadError.value = record.message
    } finally {
      isLoading.value = false
    }
  }

  function startPeriodicRefresh() {
    stopPeriodicRefresh()
    stopTimer = startWallClockInterval(() => {
      if (lastLoadedAt.value === null || Date.now() - lastLoadedAt.value >= STALE_AFTER_MS) void load('background')
    }, 30_000)
  }

  function stopPeriodicRefresh() {
    stopTimer?.()
    stopTimer = null
  }

  function applyRuntimeSignal(signal: RuntimeProcessSignal) {
    if (!snapshot.value) return
    snapshot.value = {
      ...snapshot.value,
      liveRuntime: {
        ...(snapshot.value.liveRuntime ?? {}),
        capturedAt: signal.capturedAt,
        totalRunningSessions: signal.totalRunningSessions,
        groups: signal.groups ?? [],
      },
    }
  }

  return { snapshot, isLoading, loadError, lastLoadedAt, liveRuntime, load, startPeriodicRefresh, stopPeriodicRefresh, applyRuntimeSignal }
})
