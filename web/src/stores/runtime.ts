import { defineStore } from 'pinia'
import type { Remover, RuntimeProcessSignal } from '@/client/records'
import { useAccountStore } from './account'
import { useCodexUsageStore } from './codex-usage'
import { useDashboardStore } from './dashboard'
import { injectClient } from './support'

const ACCOUNT_REFRESH_GAP_MS = 750
// Events further apart than this follow a sleep; the accounts are not reloaded for them.
const SIGNAL_JUMP_MS = 60_000

export const useRuntimeStore = defineStore('runtime', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const usage = useCodexUsageStore()
  const account = useAccountStore()
  let remover: Remover | null = null
  let subscribing = false
  let previousCapturedAt: number | null = null
  let lastRefreshStartedAt: number | null = null
  let isRefreshing = false

  function refreshAccounts(signal: RuntimeProcessSignal) {
    const now = Date.now()
    if (isRefreshing) return
    if (lastRefreshStartedAt !== null && now - lastRefreshStartedAt < ACCOUNT_REFRESH_GAP_MS) return
    const captured = Date.parse(String(signal.capturedAt ?? ''))
    const previous = previousCapturedAt
    if (Number.isFinite(captured)) previousCapturedAt = captured
    if (previous !== null && Number.isFinite(captured) && captured - previous > SIGNAL_JUMP_MS) return
    isRefreshing = true
    lastRefreshStartedAt = now
    account
      .load('background')
      .catch((err: unknown) => console.warn('Failed to refresh accounts from runtime signal', err))
      .finally(() => {
        isRefreshing = false
      })
  }

  function applySignal(signal: RuntimeProcessSignal) {
    dashboard.applyRuntimeSignal(signal)
    usage.ingestRuntimeSignal(signal)
    refreshAccounts(signal)
  }

  async function startListeners() {
    if (remover || subscribing) return
    previousCapturedAt = null
    subscribing = true
    try {
      remover = await client.listenToRuntimeProcessSignals(applySignal)
    } finally {
      subscribing = false
    }
  }

  function stopListeners() {
    remover?.()
    remover = null
    previousCapturedAt = null
  }

  return { startListeners, stopListeners, applySignal }
})
