import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, effectScope, ref } from 'vue'
import type { CodexAccountSummary, CodexUsageSnapshot, OpenCodeUsageSnapshot } from '@/client/records'
import { accountSummary, codexReading, openCodeReading } from '@/fixtures/full-records'
import { isValidBridgePort, bridgePortOf } from '@/views/settings/bridge-port'
import { useAccountStore } from '../account'
import { useCodexUsageStore } from '../codex-usage'
import { useOpenCodeBridgeStore } from '../opencode-bridge'
import { codexPlanBadge, compactRowText, openCodePlanBadge, orderSavedAccounts, remainingPercent, usageRows } from '../usage-rows'
import { useNow } from '@/lib/clock'
import { withClient } from './fake-client'

const FETCHED = '2026-04-03T10:00:00.000Z'
const after = (minutes: number) => new Date(Date.parse(FETCHED) + minutes * 60_000).toISOString()
const base: Partial<CodexUsageSnapshot> = {
  status: 'available', fetchedAt: FETCHED,
  primaryUsedPercent: 10, primaryWindowMinutes: 300, primaryResetsAt: null,
  secondaryUsedPercent: 10, secondaryWindowMinutes: 10080, secondaryResetsAt: null,
}
const reading = (extra: Partial<CodexUsageSnapshot> = {}): CodexUsageSnapshot => codexReading({ ...base, ...extra })
const monthReading = (extra: Partial<OpenCodeUsageSnapshot>): OpenCodeUsageSnapshot => openCodeReading({ ...base, ...extra })

describe('usage rows', () => {
  it.each([
    // window minutes, used, reset after (min), label, right text starts with, fill, tone
    [300, 74.6, 90, '5h limit', '25% left • resets 1h 30m (', 25, 'warning'],
    [10080, 10, 5, 'weekly limit', '90% left • resets 0h 05m (', 90, 'success'],
    [43200, 89, null, 'monthly limit', '11% left', 11, 'warning'],
    [1440, 90, null, '24h limit', '10% left', 10, 'danger'],
    [90, 0, null, '90m limit', '100% left', 100, 'success'],
    [0, 50, null, '0m limit', '50% left', 50, 'success'],
    [300, 110, null, '5h limit', '0% left', 0, 'danger'],
    [300, -5, null, '5h limit', '100% left', 100, 'success'],
    [300, 20, -30, '5h limit', '80% left when read • window reset April 3 at ', 80, 'success'],
  ])('window %s used %s reset +%s: %s, "%s"', (minutes, used, resetIn, label, text, fill, tone) => {
    const r = usageRows(reading({ primaryWindowMinutes: minutes, primaryUsedPercent: used, primaryResetsAt: resetIn === null ? null : after(resetIn) }), null, Date.parse(FETCHED))[0]!
    expect(r.label).toBe(label)
    expect(r.rightText.startsWith(text)).toBe(true)
    if (resetIn === null) expect(r.rightText).toBe(text)
    else if (resetIn < 0) expect(r.rightText.endsWith('; refresh for a new reading')).toBe(true)
    else expect(r.rightText.endsWith(')')).toBe(true)
    expect([r.fillPercent, r.tone, r.isAvailable]).toEqual([fill, tone, true])
  })

  it.each([
    // minutes since the reading, reset after the reading (min), countdown
    [30, 121, '1h 31m'],
    [0, 48 * 60, '48h 00m'],
    [0, 48 * 60 + 1, '2d 0h'],
    [0, 480 * 60 + 1, '20d 0h'],
    [0, 7 * 1440 - 59, '6d 23h'],
    [120, 121, '0h 01m'],
  ])('a reading %s min old whose reset was %s min after it counts down "%s" from now', (age, resetIn, countdown) => {
    const row = usageRows(reading({ primaryResetsAt: after(resetIn) }), null, Date.parse(after(age)))[0]!
    expect(row.rightText).toMatch(new RegExp(`^90% left • resets ${countdown} \\(`))
  })

  it.each([
    // now, reset, right text: a past reset asks for a new reading; another year is written out
    ['2026-12-10T12:00:00', '2026-01-01T00:00:00', '90% left when read • window reset January 1 at 12:00 AM; refresh for a new reading'],
    ['2026-12-31T23:00:00', '2026-12-31T23:00:00', '90% left when read • window reset December 31 at 11:00 PM; refresh for a new reading'],
    ['2027-01-05T09:00:00', '2026-12-31T23:00:00', '90% left when read • window reset December 31, 2026 at 11:00 PM; refresh for a new reading'],
    ['2026-12-31T22:00:00', '2027-01-01T01:00:00', '90% left • resets 3h 00m (January 1, 2027 at 1:00 AM)'],
    ['2026-04-03T10:00:00', '2026-04-03T11:30:00', '90% left • resets 1h 30m (April 3 at 11:30 AM)'],
  ])('at %s a reset at %s reads "%s"', (now, at, text) => {
    // Local times, as the page writes them.
    const row = usageRows(reading({ primaryResetsAt: new Date(at).toISOString() }), null, new Date(now).getTime())[0]!
    expect(row.rightText).toBe(text)
  })

  it('a reading that arrives between two clock ticks counts down from its arrival', () => {
    vi.useFakeTimers()
    try {
      vi.setSystemTime(Date.parse(FETCHED))
      const scope = effectScope()
      scope.run(() => {
        const now = useNow()
        const current = ref<CodexUsageSnapshot | null>(null)
        const text = computed(() => usageRows(current.value, null, now.value)[0]!.rightText)
        expect(text.value).toBe('Usage unavailable')
        // 25 s on, the next tick is 5 s away: an OpenCode window of 7,200 s is pushed.
        vi.setSystemTime(Date.parse(FETCHED) + 25_000)
        current.value = reading({ primaryResetsAt: new Date(Date.now() + 7_200_000).toISOString() })
        expect(text.value).toMatch(/^90% left • resets 2h 00m \(/)
      })
      scope.stop()
    } finally {
      vi.useRealTimers()
    }
  })

  it('a compact display writes "unavailable" where nothing was read, never "0% left"', () => {
    const apiKey = usageRows(reading({ status: 'unsupported', primaryUsedPercent: null, secondaryUsedPercent: null }))
    expect(apiKey.map(compactRowText)).toEqual(['unavailable', 'unavailable'])
    expect(usageRows(reading({ primaryUsedPercent: 100 })).map(compactRowText)).toEqual(['0% left', '90% left'])
  })

  it('writes the reset date in US English with the full month name', () => {
    const text = usageRows(reading({ primaryResetsAt: '2026-04-03T11:30:00.000Z' }))[0]!.rightText
    expect(text).toMatch(/\(April 3.*\d:30/)
  })

  it('falls back to the 300, 10080 and 43200 minute windows', () => {
    const rows = usageRows(reading({ primaryWindowMinutes: null, secondaryWindowMinutes: null }), 'GO')
    expect(rows.map((r) => r.label)).toEqual(['5h limit', 'weekly limit', 'monthly limit'])
  })

  it.each([
    ['a missing reading', null],
    ['a reading that is not available', reading({ status: 'unsupported' })],
    ['a null percent', reading({ primaryUsedPercent: null, secondaryUsedPercent: null })],
    ['a percent that is not a number', reading({ primaryUsedPercent: 'x' as unknown as number, secondaryUsedPercent: NaN })],
  ])('%s reads "Usage unavailable" with an empty red bar', (_name, r) => {
    for (const row of usageRows(r)) {
      expect(row).toMatchObject({ rightText: 'Usage unavailable', fillPercent: 0, tone: 'danger', isAvailable: false })
    }
  })

  it('adds the monthly row for the go plan (any case) or a reading with a monthly member only', () => {
    expect(usageRows(reading(), 'plus')).toHaveLength(2)
    expect(usageRows(null, ' Go'.trim())).toHaveLength(3)
    expect(usageRows(monthReading({ monthlyUsedPercent: null }))).toHaveLength(3)
    expect(usageRows(monthReading({ monthlyUsedPercent: 30 }))[2]!.rightText).toBe('70% left')
  })

  it('keeps null as null and rounds before clamping', () => {
    expect([remainingPercent(null), remainingPercent(undefined), remainingPercent(0.4), remainingPercent(99.5), remainingPercent(100.4)])
      .toEqual([null, null, 100, 0, 0])
  })
})

describe('plan badges', () => {
  it.each([
    [{ planType: 'plus', authMode: 'chat_gpt' }, 'CirclePlus', 'PLUS'],
    [{ planType: ' Pro ', authMode: 'chat_gpt' }, 'Cpu', ' PRO '],
    [{ planType: 'plus', authMode: 'api_key' }, null, 'PLUS'],
    [{ planType: 'team', authMode: 'chat_gpt' }, null, 'TEAM'],
    [{ planType: null, authMode: 'api_key' }, null, 'API KEY'],
  ])('Codex %o: icon %s, text %s', (account, icon, text) => {
    expect(codexPlanBadge(account)).toEqual({ icon, text, title: `Plan ${text}` })
  })

  it.each([
    ['zen', 'CreditCard', 'Zen'],
    ['black', 'CirclePause', 'Black'],
    ['team', null, 'Team'],
    [null, null, 'API key'],
  ])('OpenCode %s: icon %s, text %s', (planType, icon, text) => {
    expect(openCodePlanBadge({ planType })).toEqual({ icon, text, title: `Plan ${text}` })
  })
})

describe('saved account order', () => {
  const account = (id: string, email: string | null, primary: number | null, secondary: number | null = 0): CodexAccountSummary => accountSummary({
    id, displayName: id, email, planType: 'plus', isActive: false,
    latestUsage: primary === null && secondary === null ? null : reading({ primaryUsedPercent: primary, secondaryUsedPercent: secondary }),
  })

  it('puts usage left first, exhausted and unknown last, then the lower-cased e-mail', () => {
    const list = [
      account('unknown', 'a@x', null, null),
      account('empty', 'b@x', 100),
      account('eighty', 'c@x', 20),
      account('eighty-b', 'B@x', 20),
      account('weekly-gone', 'd@x', 10, 100),
      account('no-primary', 'e@x', null, 10),
    ]
    expect(orderSavedAccounts(list).map((a) => a.id)).toEqual(['eighty-b', 'eighty', 'no-primary', 'weekly-gone', 'empty', 'unknown'])
  })
})

describe('bridge port field', () => {
  it.each([
    [43123, true], ['1024', true], [65535, true], [80, false], [1023, false], [65536, false], [0, false], ['', false], ['12ab', false], [1024.5, false],
  ])('%s is valid: %s', (value, valid) => {
    expect(isValidBridgePort(value)).toBe(valid)
  })

  it('reads the port of an endpoint', () => {
    expect([bridgePortOf('http://127.0.0.1:43200/opencode/usage'), bridgePortOf('bad')]).toEqual([43200, null])
  })
})

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(Date.parse(FETCHED))
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const snapshot = (id = 'acc-1') => ({
  accounts: [{ id, displayName: 'Work', email: 'w@x', planType: 'plus', isActive: true, latestUsage: null }],
  currentAuth: { id, displayName: 'Work', email: 'w@x', planType: 'plus', isActive: true, latestUsage: null },
  hasCurrentAuth: true,
  canSwitch: true,
})

describe('codex usage poller', () => {
  function setup() {
    const refreshCodexUsage = vi.fn(async () => reading({ fetchedAt: new Date().toISOString() }))
    const refreshCodexAccountsUsage = vi.fn(async () => snapshot())
    const store = withClient({ refreshCodexUsage, refreshCodexAccountsUsage }, () => useCodexUsageStore())
    store.hydrateFromBootstrap({ activeCodexAccount: snapshot().currentAuth } as never)
    return { store, refreshCodexUsage, refreshCodexAccountsUsage }
  }

  it('refreshes the active account every 30 s, skips the first tick after a sleep, and all accounts while the screen shows', async () => {
    const { store, refreshCodexUsage, refreshCodexAccountsUsage } = setup()
    store.start()
    store.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(1)
    expect(store.metaByAccountId['acc-1']!.lastReason).toBe('init')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(2)

    vi.setSystemTime(Date.now() + 10 * 60_000)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(3)

    store.setAccountsRouteActive(true)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(refreshCodexAccountsUsage).toHaveBeenCalledTimes(1)
    expect(store.metaByAccountId['acc-1']!.lastReason).toBe('interval-accounts')
    store.stop()
    await vi.advanceTimersByTimeAsync(120_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(3)
  })

  it('shares a flight: the active refresh joins an all-accounts refresh in progress', async () => {
    const { store, refreshCodexUsage, refreshCodexAccountsUsage } = setup()
    const all = store.refreshAllAccounts('route-enter')
    await Promise.all([all, store.refreshActive('interval-active')])
    expect([refreshCodexUsage.mock.calls.length, refreshCodexAccountsUsage.mock.calls.length]).toEqual([0, 1])
  })

  it('a failed refresh keeps the reading and the error, and the account stays dirty', async () => {
    const { store, refreshCodexUsage } = setup()
    await store.refreshActive('init')
    const first = store.usageByAccountId['acc-1']
    await vi.advanceTimersByTimeAsync(6_000)
    refreshCodexUsage.mockRejectedValueOnce(new Error('Usage request failed: 500'))
    store.ingestRuntimeSignal({ capturedAt: new Date().toISOString(), totalRunningSessions: 1, groups: [{ runtimeType: 'codex_cli', label: '', runningSessions: 1, memoryBytes: 0 }] })
    await vi.advanceTimersByTimeAsync(1_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(2)
    expect(store.usageByAccountId['acc-1']).toBe(first)
    expect(store.metaByAccountId['acc-1']).toMatchObject({ error: 'Usage request failed: 500', dirty: true, isRefreshing: false })
  })

  it('runtime signals 0.5 s apart refresh once 750 ms after the last; one within 5 s of that reading does not', async () => {
    const { store, refreshCodexUsage } = setup()
    store.usageByAccountId['acc-1'] = reading({ fetchedAt: new Date().toISOString() })
    const signal = (runningSessions = 1, runtimeType = 'codex_cli') =>
      store.ingestRuntimeSignal({ capturedAt: new Date().toISOString(), totalRunningSessions: runningSessions, groups: [{ runtimeType, label: '', runningSessions, memoryBytes: 0 }] })
    signal(0)
    signal(1, 'opencode')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(refreshCodexUsage).not.toHaveBeenCalled()

    for (let i = 0; i < 4; i++) {
      signal()
      await vi.advanceTimersByTimeAsync(500)
    }
    expect(refreshCodexUsage).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(250)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(1)

    signal()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(1)
    expect(store.metaByAccountId['acc-1']!.dirty).toBe(true)
  })

  it('a signal captured more than 60 s after the previous one is only a new reference', async () => {
    const { store, refreshCodexUsage } = setup()
    const at = (ms: number) => ({ capturedAt: new Date(Date.parse(FETCHED) + ms).toISOString(), totalRunningSessions: 1, groups: [{ runtimeType: 'codex_app', label: '', runningSessions: 1, memoryBytes: 0 }] })
    store.ingestRuntimeSignal(at(0))
    await vi.advanceTimersByTimeAsync(1_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(1)
    vi.setSystemTime(Date.parse(FETCHED) + 120_000)
    store.ingestRuntimeSignal(at(120_000))
    await vi.advanceTimersByTimeAsync(1_000)
    expect(refreshCodexUsage).toHaveBeenCalledTimes(1)
  })
})

describe('account switch', () => {
  it('flags a switch that runs 10 s as slow and clears the flag when it ends', async () => {
    let finish: (v: unknown) => void = () => {}
    const switchCodexAccount = vi.fn(() => new Promise((r) => (finish = r)))
    const store = withClient({ switchCodexAccount, getCodexAccountsSnapshot: async () => snapshot() }, () => useAccountStore())
    await store.load()
    const running = store.switchAccount('acc-2')
    await vi.advanceTimersByTimeAsync(9_999)
    expect([store.isSwitchTakingLong, store.switchingId]).toEqual([false, 'acc-2'])
    await vi.advanceTimersByTimeAsync(1)
    expect(store.isSwitchTakingLong).toBe(true)
    finish(snapshot('acc-2'))
    await running
    expect([store.isSwitchTakingLong, store.switchingId, store.currentAuth?.id]).toEqual([false, null, 'acc-2'])
  })

  it('does nothing while switching is blocked, and keeps the snapshot and the backend text on a refusal', async () => {
    const refusal = 'Close running Codex processes before switching accounts'
    const switchCodexAccount = vi.fn(async () => {
      throw refusal
    })
    let blocked = true
    const store = withClient(
      { switchCodexAccount, getCodexAccountsSnapshot: async () => ({ ...snapshot(), canSwitch: !blocked }) },
      () => useAccountStore(),
    )
    await store.switchAccount('acc-2')
    await store.load()
    await store.switchAccount('acc-2')
    expect(switchCodexAccount).not.toHaveBeenCalled()
    blocked = false
    await store.load()
    const before = store.snapshot
    await expect(store.switchAccount('acc-2')).rejects.toBe(refusal)
    expect([store.snapshot, store.operationError]).toEqual([before, refusal])
  })
})

describe('bridge store', () => {
  it('keeps a port refusal as the error and rethrows it; a failed status read only sets the error', async () => {
    const getOpenCodeBridgeStatus = vi.fn(async () => ({ enabled: true, endpoint: 'http://127.0.0.1:43123/opencode/usage', lastPushAt: null, extensionConnected: false, refreshRequested: false }))
    const setOpenCodeBridgePort = vi.fn(async (port: number) => {
      if (port === 43124) throw 'Port 43124 is already in use'
      return `http://127.0.0.1:${port}/opencode/usage`
    })
    const store = withClient({ getOpenCodeBridgeStatus, setOpenCodeBridgePort }, () => useOpenCodeBridgeStore())
    expect(store.endpoint).toBe('http://127.0.0.1:43123/opencode/usage')
    await store.refreshStatus()
    await expect(store.setPort(43124)).rejects.toBe('Port 43124 is already in use')
    expect(store.error).toBe('Port 43124 is already in use')
    getOpenCodeBridgeStatus.mockRejectedValueOnce(new Error('bridge store unreadable'))
    await store.refreshStatus()
    expect([store.error, store.isEnabled]).toEqual(['bridge store unreadable', true])
  })
})
