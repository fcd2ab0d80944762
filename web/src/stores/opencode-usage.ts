import { defineStore } from 'pinia'
import type { OpenCodeAccountsSnapshot } from '@/client/records'
import { injectClient } from './support'
import { createUsagePoller } from './usage-poller'

export const useOpenCodeUsageStore = defineStore('opencodeUsage', () => {
  const client = injectClient()
  // OpenCode usage arrives from the browser extension, not from runtime signals.
  const { ingestRuntimeSignal, ...poller } = createUsagePoller<OpenCodeAccountsSnapshot>(
    () => ({ refreshActive: () => client.refreshOpenCodeUsage(), refreshAll: () => client.refreshOpenCodeAccountsUsage() }),
    'opencodeUsage',
  )
  void ingestRuntimeSignal
  return poller
})
