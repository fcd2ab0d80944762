import { defineStore } from 'pinia'
import type { Remover, RuntimeProcessSignal } from '@/client/types'
import { useAccountStore } from './account'
import { useCodexUsageStore } from './codex-usage'
import { useDashboardStore } from './dashboard'
import { injectClient } from './support'

const ACCOUNT_RELOAD_GAP_MS = 750
const SIGNAL_GAP_LIMIT_MS = 60_000

export const useRuntimeStore = defineStore('runtime', () => {
  const client = injectClient()
  const dashboard = useDashboardStore()
  const usage = useCodexUsageStore()
  const account = useAccountStore()
  let remover: Remover | null = null
  let subscribing = false
  let lastCapturedAt: number | null = null
  let lastAccountReload = 0

  function applySignal(signal: RuntimeProcessSignal) {
    dashboard.applyRuntimeSignal(signal)
    usage.handleRuntimeSignal()
    const captured = Date.parse(signal.capturedAt)
    const jumped = lastCapturedAt !== null && Number.isFinite(captured) && captured - lastCapturedAt > SIGNAL_GAP_LIMIT_MS
    if (Number.isFinite(captured)) lastCapturedAt = captured
    const now = Date.now()
    if (!jumped && now - lastAccountReload >= ACCOUNT_RELOAD_GAP_MS) {
      lastAccountReload = now
      account.load('background').catch((err) => console.warn('[runtime] account reload failed', err))
    }
  }

  async function startListeners() {
    if (remover || subscribing) return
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
  }

  return { startListeners, stopListeners, applySignal }
})
