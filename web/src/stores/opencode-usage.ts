import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { DesktopClient } from '@/client'
import type { JsonRecord, UsageSnapshot } from '@/client/types'
import { useRouter } from 'vue-router'
import { startWallClockInterval } from './support'

export const useOpenCodeUsageStore = defineStore('opencodeUsage', () => {
  const activeUsage = ref<UsageSnapshot | null>(null)
  const snapshot = ref<JsonRecord | null>(null)
  const isStarted = ref(false)
  // The router is there inside the page; store tests run without one.
  const router = useRouter() as ReturnType<typeof useRouter> | undefined
  let client: DesktopClient | null = null
  let stopTimer: (() => void) | null = null

  async function refreshActive() {
    if (!client) return
    try {
      activeUsage.value = await client.refreshOpenCodeUsage()
    } catch (err) {
      console.warn('[opencodeUsage] usage refresh failed', err)
    }
  }

  async function refreshAll() {
    if (!client) return
    try {
      snapshot.value = await client.refreshOpenCodeAccountsUsage()
    } catch (err) {
      console.warn('[opencodeUsage] accounts usage refresh failed', err)
    }
  }

  function start(given: DesktopClient) {
    client = given
    if (isStarted.value) return
    isStarted.value = true
    stopTimer = startWallClockInterval(() => {
      if (router?.currentRoute.value.name === 'accounts') void refreshAll()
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
