// The shared body of the two usage stores: the latest reading per account, its refresh
// bookkeeping, the 30 s tick and the debounced refresh after runtime signals.
import { computed, reactive, ref, type ComputedRef } from 'vue'
import type { CodexAccountSummary, CodexUsageSnapshot, RuntimeProcessSignal } from '@/client/records'
import { messageOf } from '@/layout/stores/ids'

export const USAGE_TICK_MS = 30_000
/** A tick or signal further apart than this follows a sleep or a clock jump. */
export const CLOCK_JUMP_MS = 60_000
export const SIGNAL_DEBOUNCE_MS = 750
const SIGNAL_REFRESH_GAP_MS = 5_000
const STALE_READING_MS = 30_000

export interface UsageMeta {
  isRefreshing: boolean
  lastRefreshAt: number | null
  lastSignalAt: number | null
  dirty: boolean
  error: string | null
  lastReason: string | null
}

interface AccountsSnapshotLike {
  accounts?: Pick<CodexAccountSummary, 'id' | 'latestUsage'>[] | null
  currentAuth?: Pick<CodexAccountSummary, 'id' | 'latestUsage'> | null
}

export interface UsageCommands<S extends AccountsSnapshotLike> {
  refreshActive: () => Promise<CodexUsageSnapshot>
  refreshAll: () => Promise<S>
}

export function createUsagePoller<S extends AccountsSnapshotLike>(commands: () => UsageCommands<S> | null, source: string) {
  const usageByAccountId = ref<Record<string, CodexUsageSnapshot>>({})
  const metaByAccountId = reactive<Record<string, UsageMeta>>({})
  const activeAccountId = ref<string | null>(null)
  const isAccountsRouteActive = ref(false)
  const isStarted = ref(false)
  const known = new Set<string>()
  const inFlight = new Map<string, Promise<void>>()
  let inFlightAll: Promise<void> | null = null
  const debounce = new Map<string, ReturnType<typeof setTimeout>>()
  let interval: ReturnType<typeof setInterval> | null = null
  let lastTickAt = 0
  let lastSignalCapturedAt: number | null = null

  function meta(id: string): UsageMeta {
    known.add(id)
    if (!metaByAccountId[id]) {
      metaByAccountId[id] = { isRefreshing: false, lastRefreshAt: null, lastSignalAt: null, dirty: false, error: null, lastReason: null }
    }
    return metaByAccountId[id]
  }

  function store(id: string, reading: CodexUsageSnapshot) {
    usageByAccountId.value = { ...usageByAccountId.value, [id]: reading }
  }

  function begin(id: string) {
    const m = meta(id)
    m.isRefreshing = true
    m.error = null
  }

  function fresh(id: string, reason: string, at: number) {
    Object.assign(meta(id), { isRefreshing: false, dirty: false, error: null, lastRefreshAt: at, lastReason: reason })
  }

  function failed(id: string, err: unknown) {
    Object.assign(meta(id), { isRefreshing: false, error: messageOf(err) })
  }

  function hydrateFromAccountsSnapshot(snapshot: S | null | undefined) {
    if (!snapshot) return
    if (snapshot.currentAuth) activeAccountId.value = snapshot.currentAuth.id
    const all = [...(snapshot.accounts ?? []), ...(snapshot.currentAuth ? [snapshot.currentAuth] : [])]
    // One new map for the whole snapshot, so a list of accounts re-renders once.
    const next = { ...usageByAccountId.value }
    for (const account of all) {
      meta(account.id)
      if (account.latestUsage) next[account.id] = account.latestUsage
    }
    usageByAccountId.value = next
  }

  function refreshActive(reason: string): Promise<void> {
    const api = commands()
    const id = activeAccountId.value
    if (!api || !id) return Promise.resolve()
    if (inFlightAll) return inFlightAll
    const running = inFlight.get(id)
    if (running) return running
    begin(id)
    const flight = api
      .refreshActive()
      .then((reading) => {
        store(id, reading)
        const at = Date.parse(String(reading?.fetchedAt ?? ''))
        fresh(id, reason, Number.isFinite(at) ? at : Date.now())
      })
      .catch((err: unknown) => {
        failed(id, err)
        console.warn(`[${source}] usage refresh failed`, err)
      })
      .finally(() => inFlight.delete(id))
    inFlight.set(id, flight)
    return flight
  }

  function refreshAllAccounts(reason: string): Promise<void> {
    const api = commands()
    if (!api) return Promise.resolve()
    if (inFlightAll) return inFlightAll
    for (const id of known) begin(id)
    inFlightAll = api
      .refreshAll()
      .then((snapshot) => {
        hydrateFromAccountsSnapshot(snapshot)
        const now = Date.now()
        for (const id of known) fresh(id, reason, now)
      })
      .catch((err: unknown) => {
        for (const id of known) failed(id, err)
        console.warn(`[${source}] accounts usage refresh failed`, err)
      })
      .finally(() => {
        inFlightAll = null
      })
    return inFlightAll
  }

  function refreshAccount(id: string, reason: string): Promise<void> {
    return id === activeAccountId.value ? refreshActive(reason) : refreshAllAccounts(reason)
  }

  function refreshIfNeeded(id: string, reason: string, now = Date.now()): Promise<void> {
    const m = meta(id)
    if (reason === 'runtime-signal' && m.lastRefreshAt !== null && now - m.lastRefreshAt < SIGNAL_REFRESH_GAP_MS) {
      return Promise.resolve()
    }
    const reading = usageByAccountId.value[id]
    const fetchedAt = Date.parse(String(reading?.fetchedAt ?? ''))
    const stale = !Number.isFinite(fetchedAt) || now - fetchedAt > STALE_READING_MS
    if (!reading || m.dirty || stale) return refreshAccount(id, reason)
    return Promise.resolve()
  }

  function tick() {
    const now = Date.now()
    const gap = now - lastTickAt
    lastTickAt = now
    if (gap > CLOCK_JUMP_MS) return
    if (isAccountsRouteActive.value) void refreshAllAccounts('interval-accounts')
    else void refreshActive('interval-active')
  }

  function start() {
    if (isStarted.value) return
    isStarted.value = true
    lastTickAt = Date.now()
    lastSignalCapturedAt = null
    interval = setInterval(tick, USAGE_TICK_MS)
    void refreshActive('init')
  }

  function stop() {
    if (interval !== null) clearInterval(interval)
    interval = null
    for (const t of debounce.values()) clearTimeout(t)
    debounce.clear()
    lastSignalCapturedAt = null
    isStarted.value = false
  }

  function ingestRuntimeSignal(signal: RuntimeProcessSignal) {
    const id = activeAccountId.value
    if (!id) return
    const captured = Date.parse(String(signal?.capturedAt ?? ''))
    if (Number.isFinite(captured)) {
      const previous = lastSignalCapturedAt
      lastSignalCapturedAt = captured
      if (previous !== null && captured - previous > CLOCK_JUMP_MS) return
    }
    const busy = (signal?.groups ?? []).some((g) => String(g.runtimeType ?? '').startsWith('codex') && Number(g.runningSessions) > 0)
    if (!busy) return
    const m = meta(id)
    m.dirty = true
    m.lastSignalAt = Date.now()
    const previousTimer = debounce.get(id)
    if (previousTimer) clearTimeout(previousTimer)
    debounce.set(id, setTimeout(() => {
      debounce.delete(id)
      void refreshIfNeeded(id, 'runtime-signal')
    }, SIGNAL_DEBOUNCE_MS))
  }

  function setAccountsRouteActive(flag: boolean) {
    isAccountsRouteActive.value = flag
  }

  const useAccountUsageRef = (id: string | null | undefined): ComputedRef<CodexUsageSnapshot | null> =>
    computed(() => (id ? (usageByAccountId.value[id] ?? null) : null))
  const useActiveUsageRef = (): ComputedRef<CodexUsageSnapshot | null> =>
    computed(() => (activeAccountId.value ? (usageByAccountId.value[activeAccountId.value] ?? null) : null))
  /** The reading this store holds for an account, else the one its summary came with. */
  const usageOf = (account: Pick<CodexAccountSummary, 'id' | 'latestUsage'> | null | undefined): CodexUsageSnapshot | null =>
    account ? (usageByAccountId.value[account.id] ?? account.latestUsage ?? null) : null

  return {
    usageByAccountId, metaByAccountId, activeAccountId, isAccountsRouteActive, isStarted,
    start, stop, store, hydrateFromAccountsSnapshot, refreshActive, refreshAllAccounts, refreshAccount, refreshIfNeeded,
    ingestRuntimeSignal, setAccountsRouteActive, useAccountUsageRef, useActiveUsageRef, usageOf,
  }
}
