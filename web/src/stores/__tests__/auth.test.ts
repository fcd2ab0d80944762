import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from '../auth'

function storeWith(client: Partial<DesktopClient>) {
  const app = createApp({})
  const pinia = createPinia()
  app.provide(DESKTOP_CLIENT_KEY, client as DesktopClient)
  app.use(pinia)
  setActivePinia(pinia)
  return app.runWithContext(() => useAuthStore())
}

const SIGNED_IN = {
  apiBaseUrl: 'https://cloud.example',
  session: {
    person: { id: 'p1', email: 'ada@example.com', firstName: 'Ada', lastName: 'L', language: 'de-AT' },
    activeWorkspace: { name: 'Ada WS', kind: 'personal' },
    syncEnabled: true,
    accessToken: 'leaked-token',
    accessTokenExpiresOn: '2026-12-16T17:00:00Z',
  },
  pendingEmailVerification: null,
  restoreDiagnostics: null,
}

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

describe('auth store', () => {
  it('a sign-in applies the reply, drops any token and reads the session', async () => {
    const login = vi.fn(async () => SIGNED_IN)
    const auth = storeWith({ loginDesktopCloudAccount: login })
    await auth.login({ email: 'ada@example.com', password: ' pw ' })
    expect(login).toHaveBeenCalledWith({ email: 'ada@example.com', password: ' pw ' })
    expect(auth.session?.accessToken).toBeNull()
    expect(auth.accessToken).toBeNull()
    expect([auth.mode, auth.modeLabel, auth.activeWorkspaceName, auth.syncEnabled]).toEqual(['cloud', 'Cloud linked', 'Ada WS', true])
    expect(auth.user.id).toBe('p1')
  })

  it('a sign-in refused for an unconfirmed address leaves a pending verification and the message', async () => {
    const auth = storeWith({
      loginDesktopCloudAccount: async () => Promise.reject(new Error('code=email_not_confirmed | Please verify')),
    })
    await expect(auth.login({ email: ' ada@example.com ', password: 'x' })).rejects.toThrow()
    expect(auth.pendingEmailVerification).toMatchObject({ email: 'ada@example.com', verificationCode: null })
    expect(auth.errorMessage).toContain('email_not_confirmed')
    expect(auth.isSubmitting).toBe(false)
    expect(auth.user.id).toBe('person-local-default')
  })

  it('verification calls check their input before anything is sent', async () => {
    const confirm = vi.fn(async () => SIGNED_IN)
    const request = vi.fn(async () => SIGNED_IN)
    const auth = storeWith({ confirmDesktopCloudEmailVerification: confirm, requestDesktopCloudEmailVerification: request })
    await expect(auth.requestEmailVerificationCode('  ')).rejects.toThrow('Email is required to request verification.')
    await expect(auth.confirmEmailVerification('123456')).rejects.toThrow('No pending email verification found.')
    auth.applyState({ ...SIGNED_IN, session: null, pendingEmailVerification: { email: ' ada@example.com ' } })
    await expect(auth.confirmEmailVerification('   ')).rejects.toThrow('Verification code is required.')
    expect(confirm).not.toHaveBeenCalled()
    expect(request).not.toHaveBeenCalled()
    await auth.confirmEmailVerification(' 123456 ')
    expect(confirm).toHaveBeenCalledWith({ email: 'ada@example.com', code: '123456' })
  })

  it.each([
    [{ outcome: 'no_refresh_token', hadPersistedAuthIdentity: true }, 'Cloud session restore skipped: no desktop refresh token was found in native secure storage.'],
    [{ outcome: 'refresh_token_rejected', hadPersistedAuthIdentity: true }, 'Cloud session restore failed: the stored refresh token was rejected by the API.'],
    [{ outcome: 'no_refresh_token', hadPersistedAuthIdentity: false }, null],
  ])('restore diagnostics %j show %j', async (diagnostics, text) => {
    const restore = vi.fn(async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { ...diagnostics, keyringAccount: 'k' } }))
    const auth = storeWith({ restoreDesktopCloudAuthSession: restore })
    await Promise.all([auth.initialize(), auth.initialize()])
    await auth.initialize()
    expect(restore).toHaveBeenCalledTimes(1)
    const toasts = useToastStore().messages
    expect(toasts.map((m) => m.text)).toEqual(text ? [text] : [])
    if (text) expect(JSON.parse(toasts[0]?.details ?? '')).toMatchObject({ ...diagnostics, apiBaseUrl: 'https://cloud.example', keyringAccount: 'k', legacyKeyringAccount: null })
    expect(auth.hasInitialized).toBe(true)
  })
})
