import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { OpenCodeAccountsSnapshot, OpenCodeAccountSummary } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useNoticeStore } from '@/layout/stores/notices'
import { keptLoginName, keptLoginText } from './kept-login'
import { useOpenCodeUsageStore } from './opencode-usage'
import { injectClient } from './support'

export const useOpenCodeAccountStore = defineStore('openCodeAccount', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const notices = useNoticeStore()
  const usage = useOpenCodeUsageStore()
  const snapshot = shallowRef<OpenCodeAccountsSnapshot | null>(null)
  const isLoading = ref(false)
  const isSwitching = ref(false)
  const isAdding = ref(false)
  const isDeleting = ref<string | null>(null)
  const isRenaming = ref<string | null>(null)
  const operationError = ref<string | null>(null)

  const accounts = computed<OpenCodeAccountSummary[]>(() => snapshot.value?.accounts ?? [])
  const currentAuth = computed<OpenCodeAccountSummary | null>(() => snapshot.value?.currentAuth ?? null)
  // Before the first snapshot nothing is known to block a switch.
  const canSwitch = computed(() => (snapshot.value ? snapshot.value.canSwitch !== false : true))
  const activeAccount = computed(() => accounts.value.find((a) => a.isActive) ?? currentAuth.value)

  async function run(title: string | null, command: () => Promise<OpenCodeAccountsSnapshot>) {
    try {
      const before = accounts.value
      const next = await command()
      const kept = snapshot.value ? keptLoginName(before, next.accounts) : null
      if (kept) notices.done(keptLoginText(kept))
      snapshot.value = next
      usage.hydrateFromAccountsSnapshot(next)
      operationError.value = null
      return next
    } catch (err) {
      operationError.value = messageOf(err)
      errors.report('openCodeAccount', err, title ? { kind: 'business', title } : {})
      throw err
    }
  }

  async function flagged<T>(flag: { value: T }, on: T, off: T, body: () => Promise<OpenCodeAccountsSnapshot>) {
    flag.value = on
    try {
      return await body()
    } finally {
      flag.value = off
    }
  }

  const load = () => flagged(isLoading, true, false, () => run(null, () => client.getOpenCodeAccountsSnapshot()))
  const addAccount = (displayName: string, apiKey: string) =>
    flagged(isAdding, true, false, () => run('OpenCode account add failed', () => client.addOpenCodeAccount(displayName, apiKey)))
  const switchAccount = async (accountId: string) => {
    if (!canSwitch.value) return undefined
    return flagged(isSwitching, true, false, () => run('OpenCode account switch failed', () => client.switchOpenCodeAccount(accountId)))
  }
  const deleteAccount = (accountId: string) =>
    flagged<string | null>(isDeleting, accountId, null, () => run('OpenCode account delete failed', () => client.deleteOpenCodeAccount(accountId)))
  const renameAccount = (accountId: string, displayName: string) =>
    flagged<string | null>(isRenaming, accountId, null, () =>
      run('OpenCode account rename failed', () => client.renameOpenCodeAccount(accountId, displayName)))
  const refreshUsage = () => run('OpenCode account usage refresh failed', () => client.refreshOpenCodeAccountsUsage())

  return {
    snapshot, isLoading, isSwitching, isAdding, isDeleting, isRenaming, operationError,
    accounts, currentAuth, canSwitch, activeAccount,
    load, addAccount, switchAccount, deleteAccount, renameAccount, refreshUsage,
  }
})
