import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { CloudAuthState, OAuthLoginStart, OpenRecord } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useToastStore } from '@/layout/stores/toast'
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

const RESTORE_TOASTS: Record<string, string> = {
  no_refresh_token: 'Cloud session restore skipped: no desktop refresh token was found in native secure storage.',
  refresh_token_rejected: 'Cloud session restore failed: the stored refresh token was rejected by the API.',
}

export const useAuthStore = defineStore('auth', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const toast = useToastStore()
  const apiBaseUrl = ref('')
  const session = shallowRef<CloudAuthState['session']>(null)
  const pendingEmailVerification = shallowRef<CloudAuthState['pendingEmailVerification']>(null)
  const restoreDiagnostics = shallowRef<OpenRecord | null>(null)
  const isInitializing = ref(false)
  const hasInitialized = ref(false)
  const isSubmitting = ref(false)
  const isLoggingOut = ref(false)
  const errorMessage = ref<string | null>(null)

  const mode = computed(() => (session.value ? 'cloud' : 'local'))
  const isCloudMode = computed(() => mode.value === 'cloud')
  const modeLabel = computed(() => (isCloudMode.value ? 'Cloud linked' : 'Local only'))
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

  function applyState(state: CloudAuthState) {
    apiBaseUrl.value = state.apiBaseUrl ?? ''
    session.value = state.session ? { ...state.session, accessToken: null } : null
    pendingEmailVerification.value = state.pendingEmailVerification ?? null
    restoreDiagnostics.value = state.restoreDiagnostics ?? null
  }

  function showRestoreDiagnostics(d: OpenRecord) {
    console.info('cloud session restore', d)
    const text = RESTORE_TOASTS[String(d.outcome)]
    if (!text || (d.outcome === 'no_refresh_token' && d.hadPersistedAuthIdentity !== true)) return
    const details = JSON.stringify(
      {
        outcome: d.outcome ?? null,
        hadPersistedAuthIdentity: d.hadPersistedAuthIdentity ?? null,
        apiBaseUrl: apiBaseUrl.value,
        keyringAccount: d.keyringAccount ?? null,
        legacyKeyringAccount: d.legacyKeyringAccount ?? null,
      },
      null,
      2,
    )
    toast.infoDetailed(text, { details, copyText: details, persistent: true })
  }

  let restoring: Promise<void> | null = null
  function initialize(): Promise<void> {
    if (hasInitialized.value) return Promise.resolve()
    restoring ??= restore()
    return restoring
  }

  async function restore() {
    isInitializing.value = true
    try {
      applyState(await client.restoreDesktopCloudAuthSession())
      if (restoreDiagnostics.value) showRestoreDiagnostics(restoreDiagnostics.value)
    } catch (err) {
      session.value = null
      errors.report('auth', err, { kind: 'business', title: 'Cloud session restore failed', dedupeKey: 'desktop-cloud-auth-restore' })
    } finally {
      isInitializing.value = false
      hasInitialized.value = true
    }
  }

  /** Runs one submitting call: clears the last error, applies the reply, reports and rethrows a failure. */
  async function submit(title: string, call: () => Promise<CloudAuthState>, beforeReport?: (err: unknown) => void) {
    isSubmitting.value = true
    errorMessage.value = null
    try {
      applyState(await call())
    } catch (err) {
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
    isInitializing, hasInitialized, isSubmitting, isLoggingOut, errorMessage,
    mode, isCloudMode, modeLabel, activeWorkspaceName, accessToken, syncEnabled, user,
    applyState, initialize, signup, login, logout,
    startGoogleLogin, startGoogleSignup, completeGoogleLogin, completeGoogleSignup, cancelGoogleLogin,
    requestEmailVerificationCode, confirmEmailVerification, clearPendingEmailVerification, setSessionSyncEnabled,
  }
})
