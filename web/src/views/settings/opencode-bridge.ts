import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { messageOf } from '@/layout/stores/ids'
import { useErrorStore } from '@/layout/stores/error'
import { invoke, isDesktopShell } from '@/shell/bridge'

export interface BridgeStatus {
  enabled: boolean
  running: boolean
  port: number
}

// Outside the shell the card keeps its own state, so the preview can show it.
function previewBridge() {
  const state: BridgeStatus = { enabled: true, running: false, port: 43123 }
  return async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    if (name === 'get_opencode_bridge_status') return { ...state }
    if (name === 'set_opencode_bridge_enabled') {
      state.enabled = args.enabled === true
      return null
    }
    if (name === 'set_opencode_bridge_port') {
      state.port = Number(args.port)
      return `http://127.0.0.1:${state.port}/opencode/usage`
    }
    return null
  }
}

export const useOpenCodeBridgeStore = defineStore('openCodeBridge', () => {
  const errors = useErrorStore()
  const call = isDesktopShell() ? (name: string, args: Record<string, unknown> = {}) => invoke(name, args) : previewBridge()
  const status = shallowRef<BridgeStatus | null>(null)
  const loadError = ref<string | null>(null)
  const isSaving = ref(false)

  async function load() {
    loadError.value = null
    try {
      status.value = (await call('get_opencode_bridge_status', {})) as BridgeStatus
    } catch (err) {
      loadError.value = messageOf(err)
    }
  }

  async function change(name: string, args: Record<string, unknown>) {
    isSaving.value = true
    try {
      await call(name, args)
      await load()
    } catch (err) {
      errors.report('opencode-bridge', err, { kind: 'business', title: 'OpenCode bridge change failed' })
    } finally {
      isSaving.value = false
    }
  }

  return {
    status, loadError, isSaving, load,
    setEnabled: (enabled: boolean) => change('set_opencode_bridge_enabled', { enabled }),
    setPort: (port: number) => change('set_opencode_bridge_port', { port }),
  }
})
