import { defineStore } from 'pinia'
import type { BootstrapState, CodexAccountsSnapshot } from '@/client/records'
import { injectClient } from './support'
import { createUsagePoller } from './usage-poller'

export const useCodexUsageStore = defineStore('codexUsage', () => {
  const client = injectClient()
  const poller = createUsagePoller<CodexAccountsSnapshot>(
    () => ({ refreshActive: () => client.refreshCodexUsage(), refreshAll: () => client.refreshCodexAccountsUsage() }),
    'codexUsage',
  )

  function hydrateFromBootstrap(state: BootstrapState | null | undefined) {
    const id = state?.activeCodexAccount?.id ?? null
    poller.activeAccountId.value = id
    if (id && state?.activeCodexUsage) poller.store(id, state.activeCodexUsage)
  }

  return { ...poller, hydrateFromBootstrap }
})
