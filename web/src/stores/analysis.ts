import { defineStore } from 'pinia'
import { computed, ref, type Ref } from 'vue'
import type { Remover, SessionAnalysisEvent, SessionAnalysisState } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import { injectClient, startWallClockInterval } from './support'

const REFRESH_CHECK_MS = 30_000
const RELOAD_AFTER_MS = 120_000

export interface LoadStateOptions {
  taskContext?: 'user' | 'background'
}

/**
 * The AI analysis of captured sessions: the last state per session, the
 * commands that start, follow up and interrupt a turn, and the pushed
 * `session-analysis-event` envelopes patching the cached states in between.
 */
export const useAnalysisStore = defineStore('analysis', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const errors = useErrorStore()

  const states = ref<Record<string, SessionAnalysisState>>({})
  const agentsFileContent = ref('')
  const isLoading = ref(false)
  const isStarting = ref(false)
  const isInterrupting = ref(false)
  const loadError = ref<string | null>(null)
  let lastLoadedAt: number | null = null
  let remover: Remover | null = null
  let stopRefresh: (() => void) | null = null

  const runningSessionIds = computed(() =>
    Object.entries(states.value)
      .filter(([, state]) => state.status === 'running' || state.status === 'interrupting')
      .map(([id]) => id),
  )

  function getState(sessionId: string): SessionAnalysisState | null {
    return states.value[sessionId] ?? null
  }

  function isSessionRunning(sessionId: string): boolean {
    const status = states.value[sessionId]?.status
    return status === 'running' || status === 'interrupting'
  }

  function setState(sessionId: string, state: SessionAnalysisState) {
    states.value = { ...states.value, [sessionId]: state }
  }

  async function loadState(sessionId: string, silent = false, options: LoadStateOptions = {}) {
    if (!silent) isLoading.value = true
    loadError.value = null
    try {
      setState(sessionId, await client.getSessionAnalysisState(sessionId))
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
      agentsFileContent.value = await client.getSessionAnalysisAgentsFile(sessionId)
    } catch {
      // A session never analysed has no instructions file yet.
      agentsFileContent.value = ''
    }
  }

  // A command answering the session's new state; a failure is a business notification and is rethrown.
  async function runCommand(sessionId: string, title: string, call: () => Promise<SessionAnalysisState>, busy?: Ref<boolean>) {
    if (busy) busy.value = true
    try {
      setState(sessionId, await call())
    } catch (err) {
      errors.report('analysis', err, { kind: 'business', title })
      throw err
    } finally {
      if (busy) busy.value = false
    }
  }

  const startAnalysis = (sessionId: string) =>
    runCommand(sessionId, 'Analysis start failed', () => client.startSessionAnalysis(sessionId), isStarting)
  const interruptAnalysis = (sessionId: string) =>
    runCommand(sessionId, 'Analysis interrupt failed', () => client.interruptSessionAnalysis(sessionId), isInterrupting)
  const sendMessage = (sessionId: string, message: string) =>
    runCommand(sessionId, 'Analysis message failed', () => client.sendSessionAnalysisMessage(sessionId, message))

  function applyEvent(envelope: SessionAnalysisEvent) {
    const { signalType, sessionId, status, turnIndex, emittedAt } = envelope
    if (signalType === 'lifecycle' && status === 'completed') void dashboard.load('background')
    const cached = states.value[sessionId]
    if (!cached) return

    const next: SessionAnalysisState = { ...cached }
    // A stored event says nothing about the thread's status: it keeps the last lifecycle status,
    // so a running turn stays running between its events.
    if (signalType !== 'persisted_event' && status !== null) {
      next.status = status
      next.updatedAt = emittedAt
    }
    type Turn = SessionAnalysisState['turns'][number]
    const patchTurn = (patch: (turn: Turn) => Turn) => {
      next.turns = (cached.turns ?? []).map((turn) => (turn.turnIndex === turnIndex ? patch(turn) : turn))
    }
    const hasTurn = typeof turnIndex === 'number'
    if (signalType === 'lifecycle' && hasTurn && (status === 'running' || status === 'interrupting')) {
      next.lastTurnStartedAt = emittedAt
      patchTurn((turn) => ({ ...turn, status }))
    }
    if (signalType === 'lifecycle' && hasTurn && status !== null && ['completed', 'failed', 'interrupted'].includes(status)) {
      next.lastTurnCompletedAt = emittedAt
      patchTurn((turn) => ({ ...turn, status, completedAt: turn.completedAt ?? emittedAt }))
    }
    const appended = envelope.appendedEvent as SessionAnalysisState['events'][number] | null | undefined
    if (signalType === 'persisted_event' && appended) {
      const events = cached.events ?? []
      if (!events.some((e) => e.id === appended.id)) next.events = [...events, appended]
    }
    setState(sessionId, next)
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

  function startPeriodicRefresh(sessionId: string) {
    stopPeriodicRefresh()
    stopRefresh = startWallClockInterval(() => {
      if (isLoading.value) return
      if (lastLoadedAt !== null && Date.now() - lastLoadedAt < RELOAD_AFTER_MS) return
      void loadState(sessionId, true, { taskContext: 'background' })
    }, REFRESH_CHECK_MS)
  }

  function stopPeriodicRefresh() {
    stopRefresh?.()
    stopRefresh = null
  }

  return {
    states,
    agentsFileContent,
    isLoading,
    isStarting,
    isInterrupting,
    loadError,
    runningSessionIds,
    getState,
    isSessionRunning,
    loadState,
    loadAgentsFile,
    startAnalysis,
    interruptAnalysis,
    sendMessage,
    applyEvent,
    startEventListener,
    stopEventListener,
    startPeriodicRefresh,
    stopPeriodicRefresh,
  }
})
