// Rules shared by the cloud account dialog and the Settings cloud card: what a
// field must hold before anything is sent, and where the legal pages live.

import type { CloudSyncWorkspacePreference } from '@/client/records'

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export const isValidEmail = (email: string) => EMAIL_PATTERN.test(email.trim())
export const isValidSignInPassword = (password: string) => password.trim().length > 0
export const isValidSignupPassword = (password: string) => password.trim().length >= 10
export const isValidVerificationCode = (code: string) => /^\d{6}$/.test(code.trim())

export const FIELD_MESSAGES = {
  email: 'Enter a valid email address.',
  signInPassword: 'Enter your password to continue.',
  signupPassword: 'Password must be at least 10 characters.',
  code: 'Enter the 6-digit verification code.',
} as const

export interface LegalLinks {
  terms: string
  privacy: string
  legalNotice: string
}

/** The legal-pages base address of this build: https only, no trailing slash; "" when unset or unsafe. */
export function legalBaseUrl(raw: string | undefined): string {
  const text = (raw ?? '').trim()
  try {
    const url = new URL(text)
    if (url.protocol !== 'https:' || url.username || url.password) return ''
    return `${url.origin}${url.pathname}`.replace(/\/+$/, '')
  } catch {
    return ''
  }
}

/** The language the legal pages follow: the person's own, else the platform's, else "en-US". */
export function legalLanguage(personLanguage: string | null | undefined, platformLanguage: string | null | undefined): string {
  return personLanguage?.trim() || platformLanguage?.trim() || 'en-US'
}

export function legalLinks(base: string, language: string): LegalLinks | null {
  if (!base) return null
  const german = language.toLowerCase().startsWith('de')
  return german
    ? { terms: `${base}/agb`, privacy: `${base}/datenschutz`, legalNotice: `${base}/impressum` }
    : { terms: `${base}/en/terms`, privacy: `${base}/en/privacy`, legalNotice: `${base}/en/legal-notice` }
}

export const configuredLegalBase = () => legalBaseUrl(import.meta.env.VITE_LEGAL_PAGES_BASE_URL)

/** A person's shown name: first and last joined, else the e-mail, else a generic label. */
export function personDisplayName(person: { firstName?: string | null; lastName?: string | null; email?: string | null } | null | undefined) {
  const name = [person?.firstName ?? '', person?.lastName ?? ''].join(' ').trim()
  return name || person?.email?.trim() || 'Cloud account'
}

/**
 * Where a workspace's switch starts on the sync step: on only when this person chose on for it on
 * this device and it is still on. The switch another account of the device left on is not their word.
 */
export function initialSyncToggle(pref: Pick<CloudSyncWorkspacePreference, 'syncEnabled' | 'localSyncDecision'>): boolean {
  return pref.localSyncDecision === 'enabled' && !!pref.syncEnabled
}
