import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useBootstrapStore } from '../bootstrap'
import { captureResultText, useDashboardStore } from '../dashboard'
import { SENTIMENT_DISMISSALS_KEY, useNotificationStore } from '../notification'
import { CAPTURE_MAX_WAIT_MS, CAPTURE_QUIET_MS, useLiveCaptureStore } from '../live-capture'
import { useRuntimeStore } from '../runtime'
import { askBrowserHeadEarly, BROWSER_HEAD_SESSIONS, mergeBrowserSnapshot, useSessionStore } from '../session'
import { type Client, withClient } from './fake-client'

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve)).then(() => Promise.resolve())
const START = Date.parse('2026-04-03T10:00:00Z')

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(START)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('dashboard refresh timer', () => {
  it('reloads on the tick 120 s after a load, skips the tick after a sleep and reloads on the next', async () => {
    const getDashboardSnapshot = vi.fn(async () => ({ liveRuntime: null }))
    const store = withClient({ getDashboardSnapshot }, () => useDashboardStore())
    await store.load()
    store.startPeriodicRefresh()
    await vi.advanceTimersByTimeAsync(90_000)
    expect(getDashboardSnapshot).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(getDashboardSnapshot).toHaveBeenCalledTimes(2)

    // Ten minutes of sleep: the clock moves on while no timer fires.
    vi.setSystemTime(Date.now() + 10 * 60_000)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(getDashboardSnapshot).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(getDashboardSnapshot).toHaveBeenCalledTimes(3)
    store.stopPeriodicRefresh()
  })

  it('a background failure for a locked database leaves no banner; a user failure keeps the snapshot and shows one', async () => {
    let fail: Error | null = null
    const store = withClient({ getDashboardSnapshot: async () => {
      if (fail) throw fail
      return { liveRuntime: null, overview: { sessionCount: 1 } }
    } }, () => useDashboardStore())
    await store.load()
    fail = new Error('database is locked')
    await store.load({ taskContext: 'background' })
    expect([store.loadError, useToastStore().messages.length]).toEqual([null, 0])
    fail = new Error('disk I/O error')
    await store.load()
    expect(store.loadError).toBe('disk I/O error')
    expect(store.snapshot?.overview?.sessionCount).toBe(1)
  })
})

describe('runtime events', () => {
  const groups = [{ runtimeType: 'codex_app', label: 'Codex app', runningSessions: 2, memoryBytes: 10 }]
  const points = [{ bucketStartAt: '2026-04-03T09:59:00+00:00', totalTokens: 40 }]

  function setUp() {
    const getCodexAccountsSnapshot = vi.fn(async () => ({ accounts: [], currentAuth: null, hasCurrentAuth: false, canSwitch: false }))
    let deliver: (p: unknown) => void = () => {}
    const client: Client = {
      getDashboardSnapshot: async () => ({ liveRuntime: { totalRunningSessions: 0, groups: [], tokenUsagePoints: points, tokenUsageWindowMinutes: 30 } }),
      getCodexAccountsSnapshot,
      listenToRuntimeProcessSignals: async (h: (p: unknown) => void) => {
        deliver = h
        return () => {}
      },
    }
    const stores = withClient(client, () => ({ runtime: useRuntimeStore(), dashboard: useDashboardStore() }))
    return { ...stores, getCodexAccountsSnapshot, send: (p: unknown) => deliver(p) }
  }

  it('an event before the first load changes nothing; after it the groups follow the event and the token points stay', async () => {
    const { runtime, dashboard, send } = setUp()
    await runtime.startListeners()
    send({ capturedAt: '2026-04-03T10:00:00Z', totalRunningSessions: 2, groups })
    expect(dashboard.snapshot).toBeNull()
    await dashboard.load()
    send({ capturedAt: '2026-04-03T10:00:03Z', totalRunningSessions: 2, groups })
    expect(dashboard.liveRuntime).toMatchObject({ totalRunningSessions: 2, groups, tokenUsagePoints: points })
  })

  it('refreshes accounts at most once per 750 ms and never for an event a minute after the previous one', async () => {
    const { runtime, send, getCodexAccountsSnapshot } = setUp()
    await runtime.startListeners()
    send({ capturedAt: '2026-04-03T10:00:00Z', groups })
    vi.advanceTimersByTime(200)
    send({ capturedAt: '2026-04-03T10:00:00.200Z', groups })
    await flush()
    expect(getCodexAccountsSnapshot).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    send({ capturedAt: '2026-04-03T10:01:30Z', groups })
    await flush()
    expect(getCodexAccountsSnapshot).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    send({ capturedAt: '2026-04-03T10:01:33Z', groups })
    await flush()
    expect(getCodexAccountsSnapshot).toHaveBeenCalledTimes(2)
  })
})

describe('sentiment prompts', () => {
  const prompt = (sessionId: string, ageMs: number) => ({
    sessionId,
    projectName: 'quorvane',
    title: `Title ${sessionId}`,
    detectedAt: new Date(Date.now() - ageMs).toISOString(),
  })

  function setUp(list: () => unknown[]) {
    const listPendingSessionSentimentPrompts = vi.fn(async () => list())
    const dismissSessionSentimentPrompt = vi.fn(async () => null)
    const setSessionSentimentVote = vi.fn(async (sessionId: string, sentiment: string) => ({ sessionId, sentiment, votedAt: 'x', updatedAt: 'x' }))
    const store = withClient(
      { listPendingSessionSentimentPrompts, dismissSessionSentimentPrompt, setSessionSentimentVote },
      () => useNotificationStore(),
    )
    const prompts = () => useNotificationCenterStore().items.filter((i) => i.kind === 'sentiment_prompt')
    return { store, prompts, listPendingSessionSentimentPrompts, dismissSessionSentimentPrompt, setSessionSentimentVote }
  }

  it('a prompt detected exactly 24 h ago expires for good; an unparsable time never expires; two polls make one request', async () => {
    const day = 24 * 3_600_000
    const { store, prompts, listPendingSessionSentimentPrompts, dismissSessionSentimentPrompt } = setUp(() => [
      prompt('old', day),
      prompt('fresh', day - 1000),
      { ...prompt('odd', 0), detectedAt: 'yesterday-ish' },
    ])
    await Promise.all([store.pollPendingSentimentPrompts(), store.pollPendingSentimentPrompts()])
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledTimes(1)
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledWith(25)
    expect(dismissSessionSentimentPrompt.mock.calls).toEqual([['old', 'auto_expired']])
    expect(prompts().map((p) => p.sessionId)).toEqual(['fresh', 'odd'])
    expect(JSON.parse(localStorage.getItem(SENTIMENT_DISMISSALS_KEY)!).old.reason).toBe('auto_expired')
    // The command still lists it; the local record keeps it away.
    await store.pollPendingSentimentPrompts()
    expect(dismissSessionSentimentPrompt).toHaveBeenCalledTimes(1)
    expect(prompts().map((p) => p.sessionId)).toEqual(['fresh', 'odd'])
  })

  it('polls at once and every 30 s, skipping the first tick after an hour of sleep', async () => {
    const { store, listPendingSessionSentimentPrompts } = setUp(() => [])
    store.startSentimentPromptPolling()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledTimes(2)
    vi.setSystemTime(Date.now() + 3_600_000)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledTimes(3)
    store.stopSentimentPromptPolling()
  })

  it('a vote removes the prompt and polls again; a prompt no longer listed disappears', async () => {
    let pending = [prompt('a', 60_000), prompt('b', 60_000)]
    const { store, prompts, setSessionSentimentVote } = setUp(() => pending)
    await store.pollPendingSentimentPrompts()
    pending = [prompt('b', 60_000)]
    await store.voteSentimentNotification(prompts()[0]!.id, 'positive')
    expect(setSessionSentimentVote).toHaveBeenCalledWith('a', 'positive')
    expect(prompts().map((p) => p.sessionId)).toEqual(['b'])
  })

  it('dismissing all dismisses every prompt as manual without polling and clears other entries', async () => {
    const { store, prompts, listPendingSessionSentimentPrompts, dismissSessionSentimentPrompt } = setUp(() => [prompt('a', 60_000), prompt('b', 60_000)])
    await store.pollPendingSentimentPrompts()
    useNotificationCenterStore().enqueueBusinessFailure('session', 'Failed', 'boom')
    await store.dismissAllNotifications()
    expect(dismissSessionSentimentPrompt.mock.calls).toEqual([['a', 'manual'], ['b', 'manual']])
    expect(listPendingSessionSentimentPrompts).toHaveBeenCalledTimes(1)
    expect(useNotificationCenterStore().items).toEqual([])
    expect(prompts()).toEqual([])
  })

  it('a failed dismissal keeps the entry and the local record, and reports a business failure', async () => {
    const { store, prompts, dismissSessionSentimentPrompt } = setUp(() => [prompt('a', 60_000)])
    await store.pollPendingSentimentPrompts()
    dismissSessionSentimentPrompt.mockRejectedValueOnce(new Error('unknown session'))
    await expect(store.dismissSentimentNotification(prompts()[0]!.id)).rejects.toThrow('unknown session')
    expect(prompts()).toHaveLength(1)
    expect(localStorage.getItem(SENTIMENT_DISMISSALS_KEY)).toBeNull()
    expect(useNotificationCenterStore().items.find((i) => i.kind === 'business_failure')?.dedupeKey).toBe('sentiment-dismiss:a')
  })
})

describe('session store', () => {
  const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: id, sentimentVote: null, ...extra }) as any
  const snapshot = (sessions: any[]) => ({ sessions, repositoryOptions: [], providerOptions: [], tokenUsage: { ranges: { '7d': {} } } }) as any

  it('a reload keeps the objects of sessions still listed, drops the gone ones and inserts the new in order', () => {
    const a = item('a', { totalTokens: 1, stale: true })
    const b = item('b')
    const merged = mergeBrowserSnapshot(snapshot([a, b]), snapshot([item('c'), item('a', { totalTokens: 5 })]))
    expect(merged.sessions.map((s) => s.id)).toEqual(['c', 'a'])
    expect(merged.sessions[1]).toBe(a)
    expect(a).toEqual({ id: 'a', title: 'a', sentimentVote: null, totalTokens: 5 })
  })

  it('the first load shows the first sessions, then the whole list after a frame, loading until it is in; later loads ask for it whole', async () => {
    const listed = Array.from({ length: BROWSER_HEAD_SESSIONS + 5 }, (_, i) => item(`s${i}`))
    let release: () => void = () => {}
    const getSessionBrowserSnapshot = vi.fn(async (limit?: number) => {
      if (limit === undefined) await new Promise<void>((resolve) => (release = resolve))
      return snapshot(listed.slice(0, limit).map((i) => ({ ...i })))
    })
    const store = withClient({ getSessionBrowserSnapshot }, () => useSessionStore())
    const load = store.loadBrowser()
    await vi.advanceTimersByTimeAsync(100)
    expect(getSessionBrowserSnapshot.mock.calls).toEqual([[BROWSER_HEAD_SESSIONS], []])
    expect([store.sessions.length, store.isBrowserLoading]).toEqual([BROWSER_HEAD_SESSIONS, true])
    const shownRow = store.sessions[0]
    release()
    await load
    expect([store.sessions.length, store.isBrowserLoading]).toEqual([listed.length, false])
    expect(store.sessions[0]).toBe(shownRow)
    const reload = store.loadBrowser()
    await vi.advanceTimersByTimeAsync(0)
    release()
    await reload
    expect(getSessionBrowserSnapshot.mock.calls.slice(2)).toEqual([[]])
  })

  it('a first page shorter than asked is the whole list only when it carries the token usage chart', async () => {
    const usage = { defaultRange: '7d', supportedRanges: ['7d'], supportedGroupModes: ['none'], ranges: { '7d': { totalTokens: 49383, sessionCount: 6 } } }
    const cases = [
      { name: 'six sessions with the chart', count: 6, headUsage: usage, calls: [[BROWSER_HEAD_SESSIONS]] },
      { name: 'six sessions without it', count: 6, headUsage: { ranges: {} }, calls: [[BROWSER_HEAD_SESSIONS], []] },
      { name: 'a full first page', count: BROWSER_HEAD_SESSIONS + 1, headUsage: { ranges: {} }, calls: [[BROWSER_HEAD_SESSIONS], []] },
    ]
    for (const c of cases) {
      const listed = Array.from({ length: c.count }, (_, i) => item(`s${i}`))
      const getSessionBrowserSnapshot = vi.fn(async (limit?: number) => ({
        ...snapshot(listed.slice(0, limit).map((i) => ({ ...i }))),
        tokenUsage: limit === undefined ? usage : c.headUsage,
      }))
      const store = withClient({ getSessionBrowserSnapshot }, () => useSessionStore())
      const load = store.loadBrowser()
      await vi.advanceTimersByTimeAsync(100)
      await load
      expect(getSessionBrowserSnapshot.mock.calls, c.name).toEqual(c.calls)
      expect([store.sessions.length, store.browserSnapshot?.tokenUsage.ranges['7d']?.totalTokens], c.name).toEqual([c.count, 49383])
      store.browserSnapshot = null
    }
  })

  it('a head asked before the mount is the first load\'s, once; a failed one leads to the whole list', async () => {
    const listed = Array.from({ length: BROWSER_HEAD_SESSIONS + 5 }, (_, i) => item(`s${i}`))
    for (const fails of [false, true]) {
      const getSessionBrowserSnapshot = vi.fn(async (limit?: number) => {
        if (limit !== undefined && fails) throw new Error('head failed')
        return snapshot(listed.slice(0, limit).map((i) => ({ ...i })))
      })
      askBrowserHeadEarly({ getSessionBrowserSnapshot })
      const store = withClient({ getSessionBrowserSnapshot }, () => useSessionStore())
      const load = store.loadBrowser()
      await vi.advanceTimersByTimeAsync(100)
      await load
      expect(getSessionBrowserSnapshot.mock.calls, `failing: ${fails}`).toEqual([[BROWSER_HEAD_SESSIONS], []])
      expect([store.sessions.length, store.browserError]).toEqual([listed.length, null])
      store.browserSnapshot = null
      const again = store.loadBrowser()
      await vi.advanceTimersByTimeAsync(100)
      await again
      expect(getSessionBrowserSnapshot.mock.calls.slice(2), `failing: ${fails}`).toEqual([[BROWSER_HEAD_SESSIONS], []])
    }
  })

  it('a failed vote reports "Session sentiment vote failed" and leaves the row as it was', async () => {
    const store = withClient({
      getSessionBrowserSnapshot: async () => snapshot([item('a')]),
      setSessionSentimentVote: async () => {
        throw new Error('Session not found: a')
      },
    }, () => useSessionStore())
    await store.loadBrowser()
    await expect(store.setSentimentVote('a', 'positive')).rejects.toThrow()
    expect(store.sessions[0]!.sentimentVote).toBeNull()
    expect(useNotificationCenterStore().items[0]?.title).toBe('Session sentiment vote failed')
  })
})

describe('capturing sessions on request', () => {
  it.each([
    [{ scanned_files: 0, imported_sessions: 0 }, 'No Codex session files were found under /home/u/.codex/sessions.'],
    [{ scanned_files: 1, imported_sessions: 0 }, 'Read 1 session file: every session was captured already.'],
    [{ scanned_files: 3000, imported_sessions: 6 }, 'Captured 6 sessions from 3,000 session files.'],
  ])('%o reads "%s"', (result, text) => {
    expect(captureResultText(result, '/home/u/.codex')).toBe(text)
  })

  it('captures once at a time, says what it found and shows the result', async () => {
    let finish: (r: unknown) => void = () => {}
    const syncCodexCapture = vi.fn(() => new Promise((resolve) => (finish = resolve)))
    const getDashboardSnapshot = vi.fn(async () => ({ liveRuntime: null, recentSessions: [{ id: 's1' }] }))
    const store = withClient({ syncCodexCapture, getDashboardSnapshot }, () => useDashboardStore())
    const first = store.captureSessions('/home/u/.codex')
    void store.captureSessions('/home/u/.codex')
    expect([syncCodexCapture.mock.calls.length, store.isCapturing]).toEqual([1, true])
    finish({ scanned_files: 6, imported_sessions: 6 })
    await first
    expect(useToastStore().messages.at(-1)?.text).toBe('Captured 6 sessions from 6 session files.')
    expect([store.isCapturing, store.recentSessions.length]).toEqual([false, 1])
  })
})

describe('enabling telemetry', () => {
  it('says what it wrote where, once the answer states the configuration enabled; a failed write says nothing of the kind', async () => {
    const telemetry = { configEnabled: true, configPath: '/home/u/.codex/config.toml', collectorEndpoint: 'http://127.0.0.1:4318' }
    let fail = false
    const store = withClient({
      enableCodexTelemetry: async () => {
        if (fail) throw new Error('failed to write /home/u/.codex/config.toml')
        return { appName: 'Q', telemetry }
      },
    }, () => useBootstrapStore())
    await store.enableTelemetry()
    const toasts = useToastStore()
    expect(toasts.messages.at(-1)?.text).toBe(
      'Codex telemetry enabled. Wrote /home/u/.codex/config.toml: Codex sessions started from now on send their logs and metrics to http://127.0.0.1:4318.',
    )
    expect(store.telemetryEnabled).toBe(true)
    fail = true
    await expect(store.enableTelemetry()).rejects.toThrow('failed to write')
    expect(toasts.messages.at(-1)?.text).toContain('bootstrap: failed to write')
  })
})

describe('bootstrap limits', () => {
  it('saving takes the clamped value of the answer; a rejected save keeps the state and passes the failure on', async () => {
    let budget = 1024
    const state = () => ({ appName: 'Q', appVersion: '1', activeWorkspace: {}, activeCodexAccount: null, telemetry: { configEnabled: false }, analysisEventBudgetMb: budget })
    const store = withClient({
      getBootstrapState: async () => state(),
      setAnalysisEventBudgetMb: async (value: number) => {
        if (!Number.isInteger(value)) throw new Error('invalid type: floating point `1000.5`, expected u64')
        budget = Math.max(128, value)
        return state()
      },
    }, () => useBootstrapStore())
    await store.load()
    await store.setAnalysisEventBudget(100)
    expect(store.state?.analysisEventBudgetMb).toBe(128)
    await expect(store.setAnalysisEventBudget(1000.5)).rejects.toThrow('expected u64')
    expect([store.state?.analysisEventBudgetMb, store.isSavingAnalysisEventBudget]).toEqual([128, false])
    expect(useToastStore().messages.at(-1)?.text).toContain('bootstrap: invalid type')
  })
})

describe('live capture', () => {
  const item = (id: string) => ({ id, title: id, sentimentVote: null })
  function setUp() {
    let deliver: () => void = () => {}
    let listed = [item('a')]
    // As the native side answers a first page shorter than asked: the whole list with its chart.
    const tokenUsage = { ranges: { '7d': { totalTokens: 0, sessionCount: 0 } } }
    const getSessionBrowserSnapshot = vi.fn(async () => ({ sessions: listed.map((i) => ({ ...i })), repositoryOptions: [], providerOptions: [], tokenUsage }))
    const getDashboardSnapshot = vi.fn(async () => ({ liveRuntime: null }))
    // The open detail: session "a" as stored now.
    const stored = { toolCalls: 2 }
    const getSessionDetailSnapshot = vi.fn(async (id: string) => ({ session: { id, ...stored }, topTools: [] }))
    const client: Client = {
      getSessionBrowserSnapshot,
      getDashboardSnapshot,
      getSessionDetailSnapshot,
      listenToSessionCaptureEvents: async (h: () => void) => {
        deliver = h
        return () => {}
      },
    }
    const stores = withClient(client, () => ({ live: useLiveCaptureStore(), sessions: useSessionStore(), dashboard: useDashboardStore() }))
    return { ...stores, getSessionBrowserSnapshot, getDashboardSnapshot, getSessionDetailSnapshot, stored, send: () => deliver(), capture: (id: string) => listed.push(item(id)) }
  }

  it('an open detail takes in its session\'s change once per burst, silently; a burst that left it as it was changes nothing', async () => {
    const { live, sessions, send, stored, getSessionDetailSnapshot } = setUp()
    await live.startListeners()
    send()
    await vi.advanceTimersByTimeAsync(CAPTURE_MAX_WAIT_MS)
    expect(getSessionDetailSnapshot).not.toHaveBeenCalled()
    await sessions.loadDetail('a')
    const opened = sessions.detailSnapshot
    for (const [change, calls, revision, toolCalls] of [[false, 2, 0, 2], [true, 3, 1, 3]] as const) {
      if (change) stored.toolCalls = 3
      send()
      send()
      await vi.advanceTimersByTimeAsync(CAPTURE_QUIET_MS)
      expect([getSessionDetailSnapshot.mock.calls.length, sessions.detailRevision, sessions.currentSession?.toolCalls, sessions.isDetailLoading], `changed: ${change}`)
        .toEqual([calls, revision, toolCalls, false])
      if (!change) expect(sessions.detailSnapshot).toBe(opened)
    }
    live.stopListeners()
  })

  it('a change capture stores while the open detail is being read again is read after it, not dropped', async () => {
    const { sessions, stored, getSessionDetailSnapshot } = setUp()
    await sessions.loadDetail('a')
    let answerFirst: () => void = () => {}
    stored.toolCalls = 3
    const first = { session: { id: 'a', toolCalls: 3 }, topTools: [] }
    getSessionDetailSnapshot.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = () => resolve(first))))
    const reading = sessions.refreshDetail()
    // Capture stores more of the session before the first read answers: its change asks again.
    stored.toolCalls = 4
    void sessions.refreshDetail()
    answerFirst()
    await reading
    await vi.waitFor(() => expect(sessions.currentSession?.toolCalls).toBe(4))
    expect([getSessionDetailSnapshot.mock.calls.length, sessions.detailRevision]).toEqual([3, 2])
  })

  it('a burst of capture events reloads the list and the dashboard once, silently, keeping the rows already shown', async () => {
    const { live, sessions, dashboard, send, capture, getSessionBrowserSnapshot, getDashboardSnapshot } = setUp()
    await sessions.loadBrowser()
    await dashboard.load()
    const shownRow = sessions.sessions[0]
    await live.startListeners()
    capture('b')
    for (let i = 0; i < 5; i++) {
      send()
      await vi.advanceTimersByTimeAsync(CAPTURE_QUIET_MS / 2)
    }
    expect(getSessionBrowserSnapshot).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(CAPTURE_QUIET_MS)
    expect(getSessionBrowserSnapshot).toHaveBeenCalledTimes(2)
    expect(getDashboardSnapshot).toHaveBeenCalledTimes(2)
    expect(sessions.sessions.map((s) => s.id)).toEqual(['a', 'b'])
    expect(sessions.sessions[0]).toBe(shownRow)
    expect(sessions.isBrowserLoading).toBe(false)
    live.stopListeners()
  })

  it('events that never pause still reload within the longest wait; nothing loads what was never opened', async () => {
    const { live, sessions, send, getSessionBrowserSnapshot, getDashboardSnapshot } = setUp()
    await live.startListeners()
    send()
    await vi.advanceTimersByTimeAsync(CAPTURE_MAX_WAIT_MS)
    expect(getSessionBrowserSnapshot).not.toHaveBeenCalled()
    expect(getDashboardSnapshot).not.toHaveBeenCalled()
    await sessions.loadBrowser()
    for (let t = 0; t < CAPTURE_MAX_WAIT_MS; t += CAPTURE_QUIET_MS / 4) {
      send()
      await vi.advanceTimersByTimeAsync(CAPTURE_QUIET_MS / 4)
    }
    expect(getSessionBrowserSnapshot).toHaveBeenCalledTimes(2)
    live.stopListeners()
  })
})
