import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useAuthStore } from '../auth'
import { SignInCancelledError } from '../sign-in-cancel'
import { type Handlers, withClient } from './fake-client'
import { pendingVerification } from '@/fixtures/full-records'

const storeWith = (client: Handlers) => withClient(client, () => useAuthStore())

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
    auth.applyState({ ...SIGNED_IN, session: null, pendingEmailVerification: pendingVerification({ email: ' ada@example.com ' }) })
    await expect(auth.confirmEmailVerification('   ')).rejects.toThrow('Verification code is required.')
    expect(confirm).not.toHaveBeenCalled()
    expect(request).not.toHaveBeenCalled()
    await auth.confirmEmailVerification(' 123456 ')
    expect(confirm).toHaveBeenCalledWith({ email: 'ada@example.com', code: '123456' })
  })

  it.each([
    // what the restore said, the notification-centre entry (title) or none
    [{ outcome: 'no_refresh_token', hadPersistedAuthIdentity: true }, 'Cloud sign-in not restored'],
    [{ outcome: 'keyring_unavailable', hadPersistedAuthIdentity: true }, 'Cloud sign-in not read'],
    [{ outcome: 'refresh_token_rejected', hadPersistedAuthIdentity: false }, 'Cloud sign-in expired'],
    [{ outcome: 'no_refresh_token', hadPersistedAuthIdentity: false }, null],
    [{ outcome: 'keyring_unavailable', hadPersistedAuthIdentity: false }, null],
    [{ outcome: 'restored_session', hadPersistedAuthIdentity: true }, null],
  ])('restore outcome %j: a centre entry %j, never a toast or a record dump', async (diagnostics, title) => {
    const restore = vi.fn(async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { ...diagnostics, keyringAccount: 'k' } }))
    const auth = storeWith({ restoreDesktopCloudAuthSession: restore })
    await Promise.all([auth.initialize(), auth.initialize()])
    await auth.initialize()
    expect(restore).toHaveBeenCalledTimes(1)
    expect(useToastStore().messages).toEqual([])
    const entries = useNotificationCenterStore().items
    expect(entries.map((e) => e.title)).toEqual(title ? [title] : [])
    for (const e of entries) {
      expect(e.kind).toBe('notice')
      expect(e.message).not.toMatch(/[{}]/)
    }
    expect(auth.hasInitialized).toBe(true)
  })

  it('a start while the cloud is away keeps the sign-in, reads "Cloud offline", and restores when the cloud answers', async () => {
    vi.useFakeTimers()
    const away = { ...SIGNED_IN, session: null, restoreDiagnostics: { outcome: 'cloud_unreachable', hadPersistedAuthIdentity: true } }
    const back = { ...SIGNED_IN, restoreDiagnostics: { outcome: 'restored_session', hadPersistedAuthIdentity: true } }
    const replies = [away, away, back]
    const restore = vi.fn(async () => replies.shift()!)
    const auth = storeWith({ restoreDesktopCloudAuthSession: restore })
    await auth.initialize()
    expect([auth.isOffline, auth.modeLabel, auth.session, auth.apiBaseUrl]).toEqual([true, 'Cloud offline', null, 'https://cloud.example'])
    expect(useToastStore().messages).toEqual([])
    expect(useNotificationCenterStore().items.map((e) => e.title)).toEqual(['Cloud offline'])
    // Retries after 20 s, then 40 s more, and the cloud is back.
    await vi.advanceTimersByTimeAsync(19_999)
    expect(restore).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(restore).toHaveBeenCalledTimes(2)
    expect(auth.isOffline).toBe(true)
    await vi.advanceTimersByTimeAsync(40_000)
    expect(restore).toHaveBeenCalledTimes(3)
    expect([auth.isOffline, auth.modeLabel, auth.session?.person?.id]).toEqual([false, 'Cloud linked', 'p1'])
    await vi.advanceTimersByTimeAsync(600_000)
    expect(restore).toHaveBeenCalledTimes(3)
    expect(useNotificationCenterStore().items).toHaveLength(1)
    vi.useRealTimers()
  })

  it('a sign-in of the user\'s own while the cloud was away ends the retries', async () => {
    vi.useFakeTimers()
    const restore = vi.fn(async () => ({ ...SIGNED_IN, session: null, restoreDiagnostics: { outcome: 'cloud_unreachable' } }))
    const auth = storeWith({ restoreDesktopCloudAuthSession: restore, loginDesktopCloudAccount: async () => SIGNED_IN })
    await auth.initialize()
    await auth.login({ email: 'ada@example.com', password: 'pw' })
    await vi.advanceTimersByTimeAsync(600_000)
    expect(restore).toHaveBeenCalledTimes(1)
    expect([auth.isOffline, auth.modeLabel]).toEqual([false, 'Cloud linked'])
    vi.useRealTimers()
  })

  it('a Google sign-in the user cancelled is no failure: no error box, no error toast, no centre entry', async () => {
    const auth = storeWith({ completeDesktopCloudGoogleLogin: async () => Promise.reject(new Error('Desktop Google OAuth login cancelled')) })
    await expect(auth.completeGoogleLogin()).rejects.toBeInstanceOf(SignInCancelledError)
    expect(auth.errorMessage).toBeNull()
    expect(useToastStore().messages.map((m) => [m.variant, m.text])).toEqual([['info', 'Sign-in cancelled.']])
    expect(useNotificationCenterStore().items).toEqual([])
  })
})
