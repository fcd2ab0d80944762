import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { CloudAuthRestoreDiagnostics, DesktopCloudAuthBootstrapState, OAuthLoginStart } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useNoticeStore } from '@/layout/stores/notices'
import { isCancelledSignIn, SIGN_IN_CANCELLED, SignInCancelledError } from './sign-in-cancel'
import { injectClient } from './support'

export const LOCAL_DEFAULT_PERSON = {
  id: 'person-local-default',
  email: 'local@quorvane.invalid',
  firstName: 'Local',
  lastName: 'Developer',
}

export interface CloudSignupForm {
  email: string
  password: string
  workspaceName?: string | null
  acceptLegalDocuments: boolean
}

/** Restore outcomes worth a word: [title, sentence]. Every other outcome is an expected state. */
export const RESTORE_NOTICES: Record<string, [string, string]> = {
  no_refresh_token: [
    'Cloud sign-in not restored',
    'The cloud sign-in this device kept was not found in the system keyring. Sign in again to sync.',
  ],
  refresh_token_rejected: [
    'Cloud sign-in expired',
    'The cloud no longer accepts the sign-in this device kept. Sign in again to sync.',
  ],
  keyring_unavailable: [
    'Cloud sign-in not read',
    'The system keyring is not available, so the cloud sign-in could not be read. Unlock the keyring and restart Quorvane.',
  ],
  cloud_unreachable: [
    'Cloud offline',
    'The cloud could not be reached. Quorvane keeps the sign-in and connects again when the cloud answers.',
  ],
}

export const RESTORE_FIRST_RETRY_MS = 20_000
export const RESTORE_MAX_RETRY_MS = 300_000

export const useAuthStore = defineStore('auth', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const notices = useNoticeStore()
  const apiBaseUrl = ref('')
  const session = shallowRef<DesktopCloudAuthBootstrapState['session']>(null)
  const pendingEmailVerification = shallowRef<DesktopCloudAuthBootstrapState['pendingEmailVerification']>(null)
  const restoreDiagnostics = shallowRef<CloudAuthRestoreDiagnostics | null>(null)
  const isInitializing = ref(false)
  const hasInitialized = ref(false)
  const isSubmitting = ref(false)
  const isLoggingOut = ref(false)
  const errorMessage = ref<string | null>(null)
  /** A sign-in is kept but the cloud could not be reached to restore it; retried with back-off. */
  const isOffline = ref(false)

  const mode = computed(() => (session.value ? 'cloud' : 'local'))
  const isCloudMode = computed(() => mode.value === 'cloud')
  const modeLabel = computed(() => (isCloudMode.value ? 'Cloud linked' : isOffline.value ? 'Cloud offline' : 'Local only'))
  const activeWorkspaceName = computed(() => (session.value?.activeWorkspace as { name?: string } | undefined)?.name ?? null)
  // The native side never hands the page a token; the member stays for callers that read it.
  const accessToken = computed<string | null>(() => null)
  const syncEnabled = computed(() => !!session.value?.syncEnabled)

  const user = computed(() => {
    const person = session.value?.person
    if (!person) return LOCAL_DEFAULT_PERSON
    return {
      id: person.id,
      email: person.email ?? '',
      firstName: person.firstName ?? '',
      lastName: person.lastName ?? '',
    }
  })

  function applyState(state: DesktopCloudAuthBootstrapState) {
    apiBaseUrl.value = state.apiBaseUrl ?? ''
    session.value = state.session ? { ...state.session, accessToken: null } : null
    pendingEmailVerification.value = state.pendingEmailVerification ?? null
    restoreDiagnostics.value = state.restoreDiagnostics ?? null
  }

  function noteRestoreOutcome(d: CloudAuthRestoreDiagnostics) {
    const outcome = String(d.outcome ?? '')
    const notice = RESTORE_NOTICES[outcome]
    // Signed out on purpose, or never signed in: nothing was lost, nothing to say.
    const lost = outcome === 'refresh_token_rejected' || outcome === 'cloud_unreachable' || d.hadPersistedAuthIdentity === true
    if (!notice || !lost) {
      console.info('[auth] cloud session restore', d)
      return
    }
    notices.diagnostic('auth', notice[0], notice[1], { ...d, apiBaseUrl: apiBaseUrl.value }, `desktop-cloud-auth-restore:${outcome}`)
  }

  let restoring: Promise<void> | null = null
  let retryHandle: ReturnType<typeof setTimeout> | null = null
  let retryDelayMs = RESTORE_FIRST_RETRY_MS

  function initialize(): Promise<void> {
    if (hasInitialized.value) return Promise.resolve()
    restoring ??= restore(true)
    return restoring
  }

  function clearRetry() {
    if (retryHandle !== null) clearTimeout(retryHandle)
    retryHandle = null
  }

  function stopRetrying() {
    isOffline.value = false
    retryDelayMs = RESTORE_FIRST_RETRY_MS
    clearRetry()
  }

  /** Tries the restore again after the current delay (20 s doubling to 300 s) while the cloud is away. */
  function scheduleRetry() {
    clearRetry()
    const delay = retryDelayMs
    retryDelayMs = Math.min(retryDelayMs * 2, RESTORE_MAX_RETRY_MS)
    retryHandle = setTimeout(() => {
      retryHandle = null
      // A sign-in or sign-out made meanwhile settled it.
      if (isOffline.value && !session.value) void restore(false)
    }, delay)
  }

  async function restore(first: boolean) {
    if (first) isInitializing.value = true
    try {
      const state = await client.restoreDesktopCloudAuthSession()
      // A sign-in or sign-out of the user's own that landed while this retry was on its way wins.
      if (!first && (session.value || !isOffline.value)) return
      applyState(state)
      const outcome = String(restoreDiagnostics.value?.outcome ?? '')
      if (outcome === 'cloud_unreachable') {
        if (!isOffline.value) noteRestoreOutcome(restoreDiagnostics.value!)
        isOffline.value = true
        scheduleRetry()
        return
      }
      if (isOffline.value) console.info('[auth] the cloud answers again', restoreDiagnostics.value)
      else if (restoreDiagnostics.value) noteRestoreOutcome(restoreDiagnostics.value)
      stopRetrying()
    } catch (err) {
      if (first) session.value = null
      stopRetrying()
      errors.report('auth', err, {
        kind: 'business',
        title: 'Cloud session restore failed',
        dedupeKey: 'desktop-cloud-auth-restore',
        taskContext: 'background',
      })
    } finally {
      if (first) {
        isInitializing.value = false
        hasInitialized.value = true
      }
    }
  }

  /** Runs one submitting call: clears the last error, applies the reply, reports and rethrows a failure. */
  async function submit(title: string, call: () => Promise<DesktopCloudAuthBootstrapState>, beforeReport?: (err: unknown) => void) {
    isSubmitting.value = true
    errorMessage.value = null
    try {
      applyState(await call())
      // The user's own sign-in or sign-out settles a wait for the cloud.
      stopRetrying()
    } catch (err) {
      // A browser sign-in that was cancelled ended as asked: no error box, toast or centre entry.
      if (isCancelledSignIn(err)) {
        notices.note(SIGN_IN_CANCELLED)
        throw new SignInCancelledError()
      }
      beforeReport?.(err)
      errorMessage.value = messageOf(err)
      errors.report('auth', err, { kind: 'business', title })
      throw err
    } finally {
      isSubmitting.value = false
    }
  }

  const signup = (form: CloudSignupForm) =>
    submit('Cloud account signup failed', () =>
      client.signupDesktopCloudAccount({
        email: form.email,
        password: form.password,
        workspaceName: form.workspaceName || undefined,
        acceptLegalDocuments: form.acceptLegalDocuments,
      }),
    )

  const login = (form: { email: string; password: string }) =>
    submit(
      'Cloud login failed',
      () => client.loginDesktopCloudAccount(form),
      (err) => {
        // An account whose address is not confirmed yet continues at the verification step.
        if (messageOf(err).includes('code=email_not_confirmed')) {
          pendingEmailVerification.value = { email: form.email.trim(), requestedAt: new Date().toISOString(), verificationCode: null }
        }
      },
    )

  async function logout() {
    isLoggingOut.value = true
    try {
      await submit('Cloud logout failed', () => client.logoutDesktopCloudAccount())
    } finally {
      isLoggingOut.value = false
    }
  }

  const startGoogleLogin = (): Promise<OAuthLoginStart> => client.startDesktopCloudGoogleLogin()
  const startGoogleSignup = (accept: boolean): Promise<OAuthLoginStart> => client.startDesktopCloudGoogleSignup(accept)
  const completeGoogleLogin = () => submit('Google login failed', () => client.completeDesktopCloudGoogleLogin())
  const completeGoogleSignup = (accept: boolean) =>
    submit('Google signup failed', () => client.completeDesktopCloudGoogleSignup(accept))
  const cancelGoogleLogin = async () => {
    await client.cancelDesktopCloudGoogleLogin()
  }

  async function requestEmailVerificationCode(email?: string) {
    const address = (email ?? pendingEmailVerification.value?.email ?? '').trim()
    if (!address) throw new Error('Email is required to request verification.')
    await submit('Email verification request failed', () => client.requestDesktopCloudEmailVerification(address))
  }

  async function confirmEmailVerification(code: string) {
    const pending = pendingEmailVerification.value
    if (!pending) throw new Error('No pending email verification found.')
    const trimmed = code.trim()
    if (!trimmed) throw new Error('Verification code is required.')
    await submit('Email verification confirmation failed', () =>
      client.confirmDesktopCloudEmailVerification({ email: pending.email.trim(), code: trimmed }),
    )
  }

  function clearPendingEmailVerification() {
    pendingEmailVerification.value = null
  }

  function setSessionSyncEnabled(flag: boolean) {
    if (session.value) session.value = { ...session.value, syncEnabled: flag }
  }

  return {
    apiBaseUrl, session, pendingEmailVerification, restoreDiagnostics,
    isInitializing, hasInitialized, isSubmitting, isLoggingOut, errorMessage, isOffline,
    mode, isCloudMode, modeLabel, activeWorkspaceName, accessToken, syncEnabled, user,
    applyState, initialize, signup, login, logout,
    startGoogleLogin, startGoogleSignup, completeGoogleLogin, completeGoogleSignup, cancelGoogleLogin,
    requestEmailVerificationCode, confirmEmailVerification, clearPendingEmailVerification, setSessionSyncEnabled,
  }
})
