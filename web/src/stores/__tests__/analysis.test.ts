import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SessionAnalysisEvent, SessionAnalysisState } from '@/client/records'
import type { JsonRecord } from '@/client/types'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useAnalysisStore } from '../analysis'
import { type Handlers, withClient } from './fake-client'

// Partial states: the store reads only these members.
function stateOf(sessionId: string, extra: JsonRecord = {}): SessionAnalysisState {
  return {
    sessionId,
    threadId: 'thread-1',
    status: 'running',
    updatedAt: '2026-12-16T04:00:00.000+00:00',
    lastTurnStartedAt: null,
    lastTurnCompletedAt: null,
    turns: [{ turnIndex: 0, status: 'running', promptText: 'p', completedAt: null }],
    events: [],
    ...extra,
  } as unknown as SessionAnalysisState
}

function storeWith(client: Handlers) {
  const full = { getDashboardSnapshot: vi.fn(async () => ({})), ...client }
  return { store: withClient(full, () => useAnalysisStore()), client: full }
}

const lifecycle = (status: string, turnIndex: number | null, emittedAt = '2026-12-16T04:05:00.000+00:00'): SessionAnalysisEvent => ({
  signalType: 'lifecycle',
  sessionId: 's1',
  status,
  turnIndex,
  appendedEvent: null,
  emittedAt,
})

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('analysis store events', () => {
  it('an envelope for an uncached session changes nothing, yet "completed" still reloads the dashboard', () => {
    const { store, client } = storeWith({})
    store.applyEvent(lifecycle('completed', 0))
    expect(store.states).toEqual({})
    expect(client.getDashboardSnapshot).toHaveBeenCalledTimes(1)
  })

  it('lifecycle envelopes move status, times and the turn; a turn keeps an earlier completion time', () => {
    const { store } = storeWith({})
    store.states = { s1: stateOf('s1') }
    store.applyEvent(lifecycle('interrupting', null, 'T1'))
    expect(store.getState('s1')).toMatchObject({ status: 'interrupting', updatedAt: 'T1', lastTurnStartedAt: null })
    expect(store.getState('s1')!.turns[0]!.status).toBe('running')
    expect(store.isSessionRunning('s1')).toBe(true)
    expect(store.runningSessionIds).toEqual(['s1'])

    store.applyEvent(lifecycle('completed', 0, 'T2'))
    store.applyEvent(lifecycle('failed', 0, 'T3'))
    const state = store.getState('s1')!
    expect(state).toMatchObject({ status: 'failed', lastTurnCompletedAt: 'T3' })
    expect(state.turns[0]).toMatchObject({ status: 'failed', completedAt: 'T2' })
    expect(store.runningSessionIds).toEqual([])
  })

  it('a stored event is listed once and leaves the running status alone', () => {
    const { store } = storeWith({})
    store.states = { s1: stateOf('s1') }
    const event = { id: 7, turnIndex: 0, sequence: 0, eventType: 'turn.started', itemType: null, itemId: null, payload: {}, createdAt: '' }
    const envelope: SessionAnalysisEvent = { ...lifecycle('event', 0), signalType: 'persisted_event', appendedEvent: event }
    store.applyEvent(envelope)
    store.applyEvent(envelope)
    expect(store.getState('s1')!.events).toEqual([event])
    expect(store.getState('s1')!.status).toBe('running')
  })
})

describe('analysis store commands', () => {
  it('a failed start is a business notification, is rethrown and leaves the cached state', async () => {
    const { store } = storeWith({ startSessionAnalysis: async () => Promise.reject(new Error('Unable to find a runtime')) })
    store.states = { s1: stateOf('s1', { status: 'completed' }) }
    await expect(store.startAnalysis('s1')).rejects.toThrow('Unable to find a runtime')
    expect(store.isStarting).toBe(false)
    expect(store.getState('s1')!.status).toBe('completed')
    expect(useNotificationCenterStore().items.map((i) => i.title)).toEqual(['Analysis start failed'])
  })

  it('a failed load shows its message; a missing instructions file reads as empty', async () => {
    const { store } = storeWith({
      getSessionAnalysisState: async () => Promise.reject(new Error('session not found: s9')),
      getSessionAnalysisAgentsFile: async () => Promise.reject(new Error('analysis workspace has not been created yet')),
    })
    store.agentsFileContent = 'old'
    await store.loadState('s9')
    expect([store.isLoading, store.loadError]).toEqual([false, 'session not found: s9'])
    await store.loadAgentsFile('s9')
    expect(store.agentsFileContent).toBe('')
  })

  it('reloads about every 120 s while open and skips the first tick after the machine slept', async () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-12-16T04:00:00Z'))
    const get = vi.fn(async (id: string) => stateOf(id) as unknown as SessionAnalysisState)
    const { store } = storeWith({ getSessionAnalysisState: get })
    await store.loadState('s1')
    store.startPeriodicRefresh('s1')
    await vi.advanceTimersByTimeAsync(90_000)
    expect(get).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(get).toHaveBeenCalledTimes(2)

    // A sleep: the wall clock jumps ten minutes between two ticks.
    vi.setSystemTime(Date.now() + 600_000)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(get).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(get).toHaveBeenCalledTimes(3)
    store.stopPeriodicRefresh()
    await vi.advanceTimersByTimeAsync(300_000)
    expect(get).toHaveBeenCalledTimes(3)
  })
})
