import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { JsonRecord, Remover } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import { injectClient } from './support'

export const useAnalysisStore = defineStore('analysis', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const errors = useErrorStore()
  const states = ref<Record<string, JsonRecord>>({})
  const isStarting = ref(false)
  let remover: Remover | null = null

  const runningSessionIds = computed(() =>
    Object.values(states.value)
      .filter((st) => st.status === 'running')
      .map((st) => String(st.sessionId)),
  )

  async function startAnalysis(sessionId: string) {
    isStarting.value = true
    try {
      const next = (await client.startSessionAnalysis(sessionId)) as JsonRecord
      states.value = { ...states.value, [sessionId]: { ...(states.value[sessionId] ?? {}), ...next, sessionId } }
      return next
    } catch (err) {
      errors.report('analysis', err, { kind: 'business', title: 'Analysis start failed' })
      throw err
    } finally {
      isStarting.value = false
    }
  }

  function applyEvent(event: JsonRecord) {
    const sessionId = event.sessionId as string
    const prev = states.value[sessionId] ?? { sessionId, events: [] }
    const next: JsonRecord = { ...prev, status: event.status ?? prev.status }
    if (event.appendedEvent) next.events = [...(prev.events ?? []), event.appendedEvent]
    states.value = { ...states.value, [sessionId]: next }
    if (event.signalType === 'lifecycle' && event.status === 'completed') void dashboard.load({ taskContext: 'background' })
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

  return { states, isStarting, runningSessionIds, startAnalysis, applyEvent, startEventListener, stopEventListener }
})
