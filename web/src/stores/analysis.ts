import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { JsonRecord, Remover } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import type { SessionAnalysisState } from './session-detail-records'
import { injectClient, startWallClockInterval } from './support'

const REFRESH_TICK_MS = 30_000
const STALE_AFTER_MS = 120_000

export const useAnalysisStore = defineStore('analysis', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const errors = useErrorStore()
  const states = ref<Record<string, JsonRecord>>({})
  const agentsFileContent = ref('')
  const isLoading = ref(false)
  const isStarting = ref(false)
  const isInterrupting = ref(false)
  const loadError = ref<string | null>(null)
  let lastLoadedAt = 0
  let remover: Remover | null = null
  let stopRefresh: (() => void) | null = null

  function store(sessionId: string, state: JsonRecord) {
    states.value = { ...states.value, [sessionId]: state }
  }

  function getState(sessionId: string): SessionAnalysisState | null {
    return (states.value[sessionId] as SessionAnalysisState | undefined) ?? null
  }

  const runningSessionIds = computed(() =>
    Object.values(states.value)
      .filter((st) => st.status === 'running')
      .map((st) => String(st.sessionId)),
  )

  function applyEvent(event: JsonRecord) {
    const sessionId = event.sessionId as string
    const prev = states.value[sessionId] ?? { sessionId, events: [] }
    const next: JsonRecord = { ...prev, status: event.status ?? prev.status }
    if (event.appendedEvent) next.events = [...(prev.events ?? []), event.appendedEvent]
    store(sessionId, next)
    if (event.signalType === 'lifecycle' && event.status === 'completed') void dashboard.load('background')
  }

  async function loadState(sessionId: string, silent = false, options: { taskContext?: 'user' | 'background' } = {}) {
    if (!silent) isLoading.value = true
    loadError.value = null
    try {
      store(sessionId, await client.getSessionAnalysisState(sessionId))
      lastLoadedAt = Date.now()
    } catch (err) {
      const record = errors.report('analysis', err, { taskContext: options.taskContext ?? 'user' })
      if (!record.handled) loadError.value = record.message
    } finally {
      isLoading.value = false
    }
  }

  async function loadAgentsFile(sessionId: string) {
    try {
      agentsFileContent.value = String((await client.getSessionAnalysisAgentsFile(sessionId)) ?? '')
    } catch {
      agentsFileContent.value = ''
    }
  }

  function startPeriodicRefresh(sessionId: string) {
    stopPeriodicRefresh()
    stopRefresh = startWallClockInterval(() => {
      if (Date.now() - lastLoadedAt >= STALE_AFTER_MS) void loadState(sessionId, true, { taskContext: 'background' })
    }, REFRESH_TICK_MS)
  }

  function stopPeriodicRefresh() {
    stopRefresh?.()
    stopRefresh = null
  }

  async function runCommand(sessionId: string, call: () => Promise<JsonRecord>, title: string) {
    try {
      const state = await call()
      store(sessionId, state)
      return state
    } catch (err) {
      errors.report('analysis', err, { kind: 'business', title })
      throw err
    }
  }

  async function startAnalysis(sessionId: string) {
    isStarting.value = true
    try {
      return await runCommand(sessionId, () => client.startSessionAnalysis(sessionId), 'Analysis start failed')
    } finally {
      isStarting.value = false
    }
  }

  async function interruptAnalysis(sessionId: string) {
    isInterrupting.value = true
    try {
      return await runCommand(sessionId, () => client.interruptSessionAnalysis(sessionId), 'Analysis interrupt failed')
    } finally {
      isInterrupting.value = false
    }
  }

  function sendMessage(sessionId: string, message: string) {
    return runCommand(sessionId, () => client.sendSessionAnalysisMessage(sessionId, message), 'Analysis message failed')
  }

  async function startEventListener() {
    if (remover) return
    try {
      remover = await client.listenToSessionAnalysisEvents(applyEvent)
    } catch (err) {
      errors.report('analysis', err)
      throw err
    }
  }

  function stopEventListener() {
    remover?.()
    remover = null
  }

  return {
    states,
    runningSessionIds,
    agentsFileContent,
    isLoading,
    isStarting,
    isInterrupting,
    loadError,
    getState,
    applyEvent,
    loadState,
    loadAgentsFile,
    startPeriodicRefresh,
    stopPeriodicRefresh,
    startAnalysis,
    interruptAnalysis,
    sendMessage,
    startEventListener,
    stopEventListener,
  }
})
