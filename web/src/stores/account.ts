import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type {
  CodexAccountsSnapshot,
  CodexAccountSummary,
  OAuthLoginStart,
  VscodeBridgeSnapshot,
} from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useNoticeStore } from '@/layout/stores/notices'
import { useCodexUsageStore } from './codex-usage'
import { keptLoginName, keptLoginText } from './kept-login'
import { isCancelledSignIn, SIGN_IN_CANCELLED, SignInCancelledError } from './sign-in-cancel'
import { injectClient } from './support'

export const SLOW_SWITCH_MS = 10_000
const NO_BRIDGE: VscodeBridgeSnapshot = { connected: false, connectionFilePath: null, trackedTerminals: [] }

const byEmail = (a: CodexAccountSummary, b: CodexAccountSummary) => (a.email ?? '').localeCompare(b.email ?? '')

export const useAccountStore = defineStore('account', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const notices = useNoticeStore()
  const usage = useCodexUsageStore()
  const snapshot = shallowRef<CodexAccountsSnapshot | null>(null)
  const isLoading = ref(false)
  const isSwitching = ref(false)
  const isCapturing = ref(false)
  const isImporting = ref(false)
  const isDeleting = ref<string | null>(null)
  const isRenaming = ref<string | null>(null)
  const switchingId = ref<string | null>(null)
  const pendingOAuth = ref<OAuthLoginStart | null>(null)
  const isOAuthStarting = ref(false)
  const isOAuthCompleting = ref(false)
  const loadError = ref<string | null>(null)
  const operationError = ref<string | null>(null)
  const isSwitchTakingLong = ref(false)

  const accounts = computed<CodexAccountSummary[]>(() => snapshot.value?.accounts ?? [])
  const currentAuth = computed<CodexAccountSummary | null>(() => snapshot.value?.currentAuth ?? null)
  const canSwitch = computed(() => snapshot.value?.canSwitch ?? false)
  const vscodeBridge = computed<VscodeBridgeSnapshot>(() => snapshot.value?.vscodeBridge ?? NO_BRIDGE)
  const activeAccount = computed<CodexAccountSummary | null>(() => accounts.value.find((a) => a.isActive) ?? currentAuth.value)
  const orderedAccounts = computed<CodexAccountSummary[]>(() => {
    const list = [...accounts.value]
    const current = currentAuth.value
    if (current && !list.some((a) => a.id === current.id)) list.push(current)
    return list.sort((a, b) => Number(b.isActive) - Number(a.isActive) || byEmail(a, b))
  })

  function apply(next: CodexAccountsSnapshot) {
    const kept = snapshot.value ? keptLoginName(snapshot.value.accounts ?? [], next.accounts ?? []) : null
    if (kept) notices.done(keptLoginText(kept))
    snapshot.value = next
    usage.hydrateFromAccountsSnapshot(next)
  }

  /** Runs one command that answers a snapshot; a failure is reported under `title` and rethrown. */
  async function operate<T>(title: string, run: () => Promise<T>, onResult: (value: T) => void = (v) => apply(v as CodexAccountsSnapshot)): Promise<T> {
    try {
      const value = await run()
      onResult(value)
      operationError.value = null
      return value
    } catch (err) {
      operationError.value = messageOf(err)
      errors.report('account', err, { kind: 'business', title })
      throw err
    }
  }

  async function load(options: { taskContext?: 'user' | 'background' } | 'user' | 'background' = {}) {
    const taskContext = typeof options === 'string' ? options : (options.taskContext ?? 'user')
    isLoading.value = true
    try {
      apply(await client.getCodexAccountsSnapshot())
      loadError.value = null
    } catch (err) {
      const record = errors.report('account', err, { taskContext })
      if (!record.handled) loadError.value = record.message
      throw err
    } finally {
      isLoading.value = false
    }
  }

  async function capture(displayName: string) {
    isCapturing.value = true
    try {
      return await operate('Account capture failed', () => client.captureCurrentCodexAccount(displayName))
    } finally {
      isCapturing.value = false
    }
  }

  async function importFromFile(path: string, displayName: string) {
    isImporting.value = true
    try {
      return await operate('Account import failed', () => client.importCodexAccountFromAuthFile(path, displayName))
    } finally {
      isImporting.value = false
    }
  }

  async function switchAccount(accountId: string) {
    if (!canSwitch.value) return
    isSwitching.value = true
    switchingId.value = accountId
    const slow = setTimeout(() => (isSwitchTakingLong.value = true), SLOW_SWITCH_MS)
    try {
      return await operate('Account switch failed', () => client.switchCodexAccount(accountId))
    } finally {
      clearTimeout(slow)
      isSwitching.value = false
      switchingId.value = null
      isSwitchTakingLong.value = false
    }
  }

  async function deleteAccount(accountId: string) {
    isDeleting.value = accountId
    try {
      return await operate('Account delete failed', () => client.deleteCodexAccount(accountId))
    } finally {
      isDeleting.value = null
    }
  }

  async function renameAccount(accountId: string, displayName: string) {
    isRenaming.value = accountId
    try {
      return await operate('Account rename failed', () => client.renameCodexAccount(accountId, displayName))
    } finally {
      isRenaming.value = null
    }
  }

  async function startOAuth(displayName: string) {
    isOAuthStarting.value = true
    try {
      return await operate('OAuth login start failed', () => client.startCodexOAuthLogin(displayName), (start) => {
        pendingOAuth.value = start
      })
    } finally {
      isOAuthStarting.value = false
    }
  }

  // Set while the user's cancel is on its way: the wait it ends fails as cancelled, which is no error.
  let cancelling = false

  async function completeOAuth() {
    if (!pendingOAuth.value) return null
    isOAuthCompleting.value = true
    try {
      const next = await client.completeCodexOAuthLogin()
      apply(next)
      pendingOAuth.value = null
      operationError.value = null
      return next
    } catch (err) {
      if (cancelling || isCancelledSignIn(err)) {
        pendingOAuth.value = null
        notices.note(SIGN_IN_CANCELLED)
        throw new SignInCancelledError()
      }
      operationError.value = messageOf(err)
      errors.report('account', err, { kind: 'business', title: 'OAuth login completion failed' })
      throw err
    } finally {
      isOAuthCompleting.value = false
      cancelling = false
    }
  }

  /** Cancels a pending sign-in; a failure is reported, not thrown, so closing a dialog never fails. */
  async function cancelOAuth() {
    if (isOAuthCompleting.value) cancelling = true
    try {
      await client.cancelCodexOAuthLogin()
      pendingOAuth.value = null
    } catch (err) {
      operationError.value = messageOf(err)
      errors.report('account', err, { kind: 'business', title: 'OAuth login cancellation failed' })
    }
  }

  async function refreshUsage() {
    return operate('Account usage refresh failed', () => client.refreshCodexAccountsUsage())
  }

  return {
    snapshot, isLoading, isSwitching, isCapturing, isImporting, isDeleting, isRenaming, switchingId, pendingOAuth,
    isOAuthStarting, isOAuthCompleting, loadError, operationError, isSwitchTakingLong,
    accounts, currentAuth, canSwitch, vscodeBridge, activeAccount, orderedAccounts,
    load, capture, importFromFile, switchAccount, deleteAccount, renameAccount, startOAuth, completeOAuth, cancelOAuth, refreshUsage,
  }
})
