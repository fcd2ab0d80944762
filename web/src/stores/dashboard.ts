import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { AnalysisRecord, DashboardSessionItem, DashboardSnapshot, RuntimeProcessSignal, SyncResult } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { useNoticeStore } from '@/layout/stores/notices'
import { countOf } from '@/lib/format'
import { injectClient } from './support'

const REFRESH_INTERVAL_MS = 30_000
const STALE_AFTER_MS = 120_000
// A longer gap between two ticks means the machine slept or the clock moved.
const CLOCK_JUMP_MS = 60_000

export type TaskContext = 'user' | 'background'
export interface LoadOptions {
  taskContext?: TaskContext
}

/** What a capture the user asked for found. */
export function captureResultText(result: Pick<SyncResult, 'scanned_files' | 'imported_sessions'>, codexHome?: string | null): string {
  if (result.scanned_files === 0) return `No Codex session files were found${codexHome ? ` under ${codexHome}/sessions` : ''}.`
  if (result.imported_sessions === 0) return `Read ${countOf(result.scanned_files, 'session file')}: every session was captured already.`
  return `Captured ${countOf(result.imported_sessions, 'session')} from ${countOf(result.scanned_files, 'session file')}.`
}

export const useDashboardStore = defineStore('dashboard', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const snapshot = shallowRef<DashboardSnapshot | null>(null)
  const isLoading = ref(false)
  const loadError = ref<string | null>(null)
  const lastLoadedAt = ref(0)
  let lastTickAt = 0
  let timer: ReturnType<typeof setInterval> | null = null
  const isCapturing = ref(false)

  const liveRuntime = computed(() => snapshot.value?.liveRuntime ?? null)
  const recentSessions = computed<DashboardSessionItem[]>(() => snapshot.value?.recentSessions ?? [])
  const recentAnalyses = computed<AnalysisRecord[]>(() => snapshot.value?.recentAnalyses ?? [])

  // A bare context text is still accepted from older callers.
  async function load(options: LoadOptions | TaskContext = {}) {
    const taskContext = (typeof options === 'string' ? options : options.taskContext) ?? 'user'
    isLoading.value = true
    loadError.value = null
    try {
      snapshot.value = await client.getDashboardSnapshot()
      lastLoadedAt.value = Date.now()
    } catch (err) {
      const record = errors.report('dashboard', err, { taskContext })
      if (!record.handled) loadError.value = record.message
    } finally {
      isLoading.value = false
    }
  }

  function tick() {
    const now = Date.now()
    const elapsed = now - lastTickAt
    lastTickAt = now
    if (elapsed > CLOCK_JUMP_MS) return
    if (now - lastLoadedAt.value >= STALE_AFTER_MS) void load({ taskContext: 'background' })
  }

  function startPeriodicRefresh() {
    stopPeriodicRefresh()
    lastTickAt = Date.now()
    timer = setInterval(tick, REFRESH_INTERVAL_MS)
  }

  function stopPeriodicRefresh() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  /** Running counts come from the pushed event; the token window stays as loaded. */
  function applyRuntimeSignal(signal: RuntimeProcessSignal) {
    if (!snapshot.value) return
    snapshot.value = {
      ...snapshot.value,
      liveRuntime: {
        ...(snapshot.value.liveRuntime ?? {}),
        totalRunningSessions: signal.totalRunningSessions,
        groups: Array.isArray(signal.groups) ? signal.groups : [],
      },
    }
  }

  /** Reads Codex's session files now, says what it found and shows the result. */
  async function captureSessions(codexHome?: string | null) {
    if (isCapturing.value) return
    isCapturing.value = true
    try {
      const result = await client.syncCodexCapture()
      useNoticeStore().done(captureResultText(result, codexHome))
      await load()
    } catch (err) {
      errors.report('capture', err)
    } finally {
      isCapturing.value = false
    }
  }

  return {
    snapshot, isLoading, loadError, lastLoadedAt, liveRuntime, recentSessions, recentAnalyses, isCapturing,
    load, startPeriodicRefresh, stopPeriodicRefresh, applyRuntimeSignal, captureSessions,
  }
})
