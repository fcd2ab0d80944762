import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { BootstrapState } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { injectClient } from './support'

export const useBootstrapStore = defineStore('bootstrap', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const state = shallowRef<BootstrapState | null>(null)
  const loadError = ref<string | null>(null)
  const isLoading = ref(false)
  const isEnablingTelemetry = ref(false)

  function setState(next: BootstrapState) {
    state.value = next
  }

  async function load() {
    isLoading.value = true
    try {
      state.value = await client.getBootstrapState()
      loadError.value = null
    } catch (err) {
      loadError.value = errors.report('bootstrap', err).message
    } finally {
      isLoading.value = false
    }
  }

  async function enableTelemetry() {
    isEnablingTelemetry.value = true
    try {
      state.value = await client.enableCodexTelemetry()
    } catch (err) {
      errors.report('bootstrap', err)
      throw err
    } finally {
      isEnablingTelemetry.value = false
    }
  }

  return { state, loadError, isLoading, isEnablingTelemetry, setState, load, enableTelemetry }
})
