import { defineStore } from 'pinia'
import { computed, ref, shallowRef, type Ref } from 'vue'
import type { BootstrapState, StorageStats, TelemetryState } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { useNoticeStore } from '@/layout/stores/notices'
import { injectClient } from './support'

export type { StorageStats }

/** What enabling telemetry did: where Codex's configuration now points and from when it counts. */
export function telemetryEnabledText(telemetry: Pick<TelemetryState, 'configPath' | 'collectorEndpoint'>): string {
  const where = telemetry.configPath ? `Wrote ${telemetry.configPath}` : "Wrote Codex's config.toml"
  const to = telemetry.collectorEndpoint ? ` to ${telemetry.collectorEndpoint}` : ''
  return `Codex telemetry enabled. ${where}: Codex sessions started from now on send their logs and metrics${to}.`
}

export const useBootstrapStore = defineStore('bootstrap', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const notices = useNoticeStore()
  const state = shallowRef<BootstrapState | null>(null)
  const loadError = ref<string | null>(null)
  const isLoading = ref(false)
  const isEnablingTelemetry = ref(false)
  const isSavingAnalysisEventBudget = ref(false)
  const isSavingConversationOutputCharCap = ref(false)
  const storageStats = shallowRef<StorageStats | null>(null)
  const isLoadingStorageStats = ref(false)

  const canAnalyze = computed(() => state.value?.canAnalyze === true)
  // Why an Analyze button is disabled: the runner's own status names what is missing and where.
  const analyzeUnavailableReason = computed(() =>
    canAnalyze.value ? '' : state.value?.analysisStatus?.trim() || 'AI analysis is not available in this build.',
  )
  const telemetryEnabled = computed(() => state.value?.telemetry?.configEnabled === true)
  const activeAccount = computed(() => state.value?.activeCodexAccount ?? null)

  function setState(next: BootstrapState) {
    state.value = next
  }

  async function load() {
    isLoading.value = true
    loadError.value = null
    try {
      state.value = await client.getBootstrapState()
    } catch (err) {
      loadError.value = errors.report('bootstrap', err).message
    } finally {
      isLoading.value = false
    }
  }

  /** An action that replaces the state with its answer; a failure is reported and passed on. */
  async function replaceWith(busy: Ref<boolean>, run: () => Promise<BootstrapState>) {
    busy.value = true
    try {
      state.value = await run()
    } catch (err) {
      errors.report('bootstrap', err)
      throw err
    } finally {
      busy.value = false
    }
  }

  // Writing Codex's config.toml is a change outside the app: say where it went.
  async function enableTelemetry() {
    await replaceWith(isEnablingTelemetry, () => client.enableCodexTelemetry())
    const telemetry = state.value?.telemetry
    if (telemetry?.configEnabled) notices.done(telemetryEnabledText(telemetry))
  }
  const setAnalysisEventBudget = (value: number) =>
    replaceWith(isSavingAnalysisEventBudget, () => client.setAnalysisEventBudgetMb(value))
  const setConversationOutputCharCap = (value: number) =>
    replaceWith(isSavingConversationOutputCharCap, () => client.setConversationOutputCharCap(value))

  async function loadStorageStats() {
    isLoadingStorageStats.value = true
    try {
      storageStats.value = await client.getStorageStats()
    } catch (err) {
      errors.report('storage-stats', err)
    } finally {
      isLoadingStorageStats.value = false
    }
  }

  return {
    state, loadError, isLoading, isEnablingTelemetry, isSavingAnalysisEventBudget, isSavingConversationOutputCharCap,
    storageStats, isLoadingStorageStats, canAnalyze, analyzeUnavailableReason, telemetryEnabled, activeAccount,
    setState, load, enableTelemetry, setAnalysisEventBudget, setConversationOutputCharCap, loadStorageStats,
  }
})
