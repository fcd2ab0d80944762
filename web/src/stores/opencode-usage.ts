import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { OpenCodeAccountsSnapshot, UsageSnapshot } from '@/client/types'
import { injectClient, startWallClockInterval } from './support'

export const useOpenCodeUsageStore = defineStore('opencodeUsage', () => {
  const activeUsage = ref<UsageSnapshot | null>(null)
  const snapshot = ref<OpenCodeAccountsSnapshot | null>(null)
  const isStarted = ref(false)
  const client = injectClient()
  // While the accounts view shows, every account's usage is refreshed, not only the active one's.
  let refreshEveryAccount: () => boolean = () => false
  let stopTimer: (() => void) | null = null

  async function refreshActive() {
    try {
      activeUsage.value = await client.refreshOpenCodeUsage()
    } catch (err) {
      console.warn('[opencodeUsage] usage refresh failed', err)
    }
  }

  async function refreshAll() {
    try {
      snapshot.value = await client.refreshOpenCodeAccountsUsage()
    } catch (err) {
      console.warn('[opencodeUsage] accounts usage refresh failed', err)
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
    isStarted.value = false
  }

  return { activeUsage, snapshot, isStarted, start, stop }
})
