import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { BridgeStatus } from '@/client/records'
import { messageOf } from '@/layout/stores/ids'
import { injectClient } from './support'

export const DEFAULT_BRIDGE_ENDPOINT = 'http://127.0.0.1:43123/opencode/usage'

export const useOpenCodeBridgeStore = defineStore('openCodeBridge', () => {
  const client = injectClient()
  const status = shallowRef<BridgeStatus | null>(null)
  const isLoading = ref(false)
  const error = ref<string | null>(null)

  const isEnabled = computed(() => status.value?.enabled ?? false)
  const isExtensionConnected = computed(() => status.value?.extensionConnected ?? false)
  const endpoint = computed(() => status.value?.endpoint || DEFAULT_BRIDGE_ENDPOINT)
  const lastPushAt = computed(() => status.value?.lastPushAt ?? null)

  async function running<T>(body: () => Promise<T>): Promise<T> {
    isLoading.value = true
    error.value = null
    try {
      return await body()
    } finally {
      isLoading.value = false
    }
  }

  async function refreshStatus() {
    await running(async () => {
      try {
        status.value = await client.getOpenCodeBridgeStatus()
      } catch (err) {
        error.value = messageOf(err)
        console.error('Failed to get bridge status:', err)
      }
    })
  }

  /** Runs a change; its failure is kept for the card's error box, logged and rethrown. */
  async function change<T>(logText: string, body: () => Promise<T>): Promise<T> {
    try {
      return await running(body)
    } catch (err) {
      error.value = messageOf(err)
      console.error(logText, err)
      throw err
    }
  }

  async function setEnabled(enabled: boolean) {
    await change('Failed to set bridge enabled:', () => client.setOpenCodeBridgeEnabled(enabled))
    await refreshStatus()
  }

  async function setPort(port: number) {
    const next = await change('Failed to set bridge port:', () => client.setOpenCodeBridgePort(port))
    if (status.value) status.value = { ...status.value, endpoint: next }
    await refreshStatus()
    return next
  }

  async function requestExtensionRefresh() {
    await change('Failed to request extension refresh:', () => client.requestOpenCodeExtensionRefresh())
    if (status.value) status.value = { ...status.value, refreshRequested: true }
  }

  return {
    status, isLoading, error, isEnabled, isExtensionConnected, endpoint, lastPushAt,
    refreshStatus, setEnabled, setPort, requestExtensionRefresh,
  }
})
