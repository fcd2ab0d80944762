import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { AccountSummary, CodexAccountsSnapshot } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useCodexUsageStore } from './codex-usage'
import { injectClient } from './support'

const SLOW_SWITCH_MS = 10_000

const byEmail = (a: AccountSummary, b: AccountSummary) =>
  (a.email ?? '\uffff').localeCompare(b.email ?? '\uffff')

export const useAccountStore = defineStore('account', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const usage = useCodexUsageStore()
  const snapshot = shallowRef<CodexAccountsSnapshot | null>(null)
  const isLoading = ref(false)
  const loadError = ref<string | null>(null)
  const operationError = ref<string | null>(null)
  const switchingId = ref<string | null>(null)
  const isSwitchTakingLong = ref(false)

  const accounts = computed<AccountSummary[]>(() => snapshot.value?.accounts ?? [])
  const orderedAccounts = computed<AccountSummary[]>(() => {
    const list = [...accounts.value]
    const current = snapshot.value?.currentAuth
    if (current && !list.some((a) => a.id === current.id)) list.push(current)
    return list.sort((a, b) => Number(b.isActive) - Number(a.isActive) || byEmail(a, b))
  })
  const activeAccount = computed<AccountSummary | null>(
    () => accounts.value.find((a) => a.isActive) ?? snapshot.value?.currentAuth ?? null,
  )
  const canSwitch = computed(() => snapshot.value?.canSwitch ?? false)
  const vscodeBridge = computed(() => snapshot.value?.vscodeBridge ?? { connected: false, trackedTerminals: [] })

  function apply(next: CodexAccountsSnapshot) {
    snapshot.value = next
    usage.applySnapshot(next)
  }

  async function load(taskContext: 'user' | 'background' = 'user') {
    isLoading.value = true
    try {
      apply(await client.getCodexAccountsSnapshot())
      loadError.value = null
    } catch (err) {
      const record = errors.report('account', err, { taskContext })
      if (!record.handled) loadError.value = record.message
    } finally {
      isLoading.value = false
    }
  }

  async function refreshUsage() {
    try {
      apply(await client.refreshCodexAccountsUsage())
    } catch (err) {
      errors.report('account', err, { kind: 'business', title: 'Account usage refresh failed' })
      throw err
    }
  }

  async function switchAccount(id: string) {
    if (!canSwitch.value) return
    switchingId.value = id
    const slow = setTimeout(() => (isSwitchTakingLong.value = true), SLOW_SWITCH_MS)
    try {
      apply(await client.switchCodexAccount(id))
      operationError.value = null
    } catch (err) {
      operationError.value = messageOf(err)
      errors.report('account', err, { kind: 'business', title: 'Account switch failed' })
      throw err
    } finally {
      clearTimeout(slow)
      switchingId.value = null
      isSwitchTakingLong.value = false
    }
  }

  return {
    snapshot, isLoading, loadError, operationError, accounts, orderedAccounts, activeAccount, canSwitch, vscodeBridge,
    switchingId, isSwitchTakingLong, load, refreshUsage, switchAccount,
  }
})
