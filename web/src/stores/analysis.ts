import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { OpenRecord, Remover, SessionAnalysisEvent } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import { injectClient } from './support'

export const useAnalysisStore = defineStore('analysis', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const errors = useErrorStore()
  // What the page knows of each session's analysis from its events: the status and the events appended.
  const states = ref<Record<string, { sessionId: string; status?: string | null; events: OpenRecord[] }>>({})
  let remover: Remover | null = null

  function applyEvent(event: SessionAnalysisEvent) {
    const sessionId = event.sessionId
    const prev = states.value[sessionId] ?? { sessionId, events: [] }
    const next = { ...prev, status: event.status ?? prev.status }
    if (event.appendedEvent) next.events = [...prev.events, event.appendedEvent]
    states.value = { ...states.value, [sessionId]: next }
    if (event.signalType === 'lifecycle' && event.status === 'completed') void dashboard.load('background')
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

  return { states, applyEvent, startEventListener, stopEventListener }
})
