import { defineStore } from 'pinia'
import { computed, ref, type ComputedRef } from 'vue'
import type { BootstrapState, CodexAccountsSnapshot, UsageSnapshot } from '@/client/types'
import { injectClient, startWallClockInterval } from './support'

export const useCodexUsageStore = defineStore('codexUsage', () => {
  const activeAccountId = ref<string | null>(null)
  const usageByAccountId = ref<Record<string, UsageSnapshot>>({})
  const lastRefreshReason = ref<string | null>(null)
  const isStarted = ref(false)
  const client = injectClient()
  // While the accounts view shows, every account's usage is refreshed, not only the active one's.
  let refreshEveryAccount: () => boolean = () => false
  let stopTimer: (() => void) | null = null
  const pendingSignalTimers = new Set<ReturnType<typeof setTimeout>>()

  function record(accountId: string, usage: UsageSnapshot, reason: string) {
    usageByAccountId.value = { ...usageByAccountId.value, [accountId]: usage }
    lastRefreshReason.value = reason
  }

  function hydrateFromBootstrap(state: BootstrapState | null) {
    const id = state?.activeCodexAccount?.id ?? null
    if (!id) return
    activeAccountId.value = id
    if (state?.activeCodexUsage) record(id, state.activeCodexUsage, 'init')
  }

  function applySnapshot(snapshot: CodexAccountsSnapshot) {
    const all = [...(snapshot.accounts ?? []), ...(snapshot.currentAuth ? [snapshot.currentAuth] : [])]
    for (const a of all) if (a.latestUsage) record(a.id, a.latestUsage, 'snapshot')
    const active = snapshot.accounts?.find((a) => a.isActive) ?? snapshot.currentAuth
    if (active) activeAccountId.value = active.id
  }

  async function refreshActive() {
    if (!activeAccountId.value) return
    const id = activeAccountId.value
    try {
      record(id, await client.refreshCodexUsage(), 'interval')
    } catch (err) {
      console.warn('[codexUsage] usage refresh failed', err)
    }
  }

  async function refreshAll() {
    try {
      applySnapshot(await client.refreshCodexAccountsUsage())
    } catch (err) {
      console.warn('[codexUsage] accounts usage refresh failed', err)
    }
  }

  function start(options: { refreshEveryAccount?: () => boolean } = {}) {
    if (options.refreshEveryAccount) refreshEveryAccount = options.refreshEveryAccount
    if (isStarted.value) return
    isStarted.value = true
    stopTimer = startWallClockInterval(() => {
      if (refreshEveryAccount()) void refreshAll()
      else void refreshActive()
    }, 30_000)
    void refreshActive()
  }

  function stop() {
    stopTimer?.()
    stopTimer = null
    for (const t of pendingSignalTimers) clearTimeout(t)
    pendingSignalTimers.clear()
    isStarted.value = false
  }

  function handleRuntimeSignal() {
    if (!isStarted.value) return
    const t = setTimeout(() => {
      pendingSignalTimers.delete(t)
      void refreshActive()
    }, 1_500)
    pendingSignalTimers.add(t)
  }

  const useAccountUsageRef = (accountId: string | null | undefined): ComputedRef<UsageSnapshot | null> =>
    computed(() => (accountId ? (usageByAccountId.value[accountId] ?? null) : null))
  // The freshest usage of an account: a refresh recorded here wins over the snapshot it came with,
  // so every place that shows the account reads the same figure.
  const usageOf = (account: { id: string; latestUsage?: UsageSnapshot | null } | null | undefined): UsageSnapshot | null =>
    account ? (usageByAccountId.value[account.id] ?? account.latestUsage ?? null) : null
  const useActiveUsageRef = (): ComputedRef<UsageSnapshot | null> =>
    computed(() => (activeAccountId.value ? (usageByAccountId.value[activeAccountId.value] ?? null) : null))

  return {
    activeAccountId, usageByAccountId, lastRefreshReason, isStarted,
    hydrateFromBootstrap, applySnapshot, start, stop, handleRuntimeSignal, useAccountUsageRef, useActiveUsageRef, usageOf,
  }
})
