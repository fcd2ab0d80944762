import { describe, expect, it } from 'vitest'
import {
  initialSyncToggle,
  isValidEmail,
  isValidSignInPassword,
  isValidSignupPassword,
  isValidVerificationCode,
  legalBaseUrl,
  legalLanguage,
  legalLinks,
  personDisplayName,
} from '../cloud-account-form'

describe('cloud account form rules', () => {
  it.each([
    // rule, input, valid
    [isValidEmail, '  ada@example.com  ', true],
    [isValidEmail, 'ada@example', false],
    [isValidEmail, '', false],
    [isValidEmail, 'ada lovelace@example.com', false],
    [isValidEmail, 'ada@@example.com', false],
    [isValidSignInPassword, '   ', false],
    [isValidSignInPassword, ' x ', true],
    [isValidSignupPassword, '123456789   ', false],
    [isValidSignupPassword, '1234567890', true],
    [isValidVerificationCode, '12345', false],
    [isValidVerificationCode, '12a456', false],
    [isValidVerificationCode, '123 456', false],
    [isValidVerificationCode, ' 123456 ', true],
    [isValidVerificationCode, '1234567', false],
  ])('%o accepts %j: %s', (rule, input, valid) => {
    expect(rule(input)).toBe(valid)
  })

  it.each([
    ['de-AT', ['/agb', '/datenschutz', '/impressum']],
    ['de', ['/agb', '/datenschutz', '/impressum']],
    ['en-US', ['/en/terms', '/en/privacy', '/en/legal-notice']],
  ])('legal pages for %s', (language, paths) => {
    const links = legalLinks('https://example.org/legal', language)
    expect(links && [links.terms, links.privacy, links.legalNotice]).toEqual(paths.map((p) => `https://example.org/legal${p}`))
  })

  it('the language is the person\'s, else the platform\'s, else en-US', () => {
    expect(legalLanguage(' de-AT ', 'en-GB')).toBe('de-AT')
    expect(legalLanguage('  ', 'de-CH')).toBe('de-CH')
    expect(legalLanguage(null, undefined)).toBe('en-US')
  })

  it.each([
    ['https://example.org/legal/', 'https://example.org/legal'],
    ['https://example.org', 'https://example.org'],
    ['http://example.org/legal', ''],
    ['javascript:alert(1)', ''],
    ['https://user:pw@example.org', ''],
    ['', ''],
    [undefined, ''],
  ])('the base address %j is used as %j', (raw, base) => {
    expect(legalBaseUrl(raw)).toBe(base)
    if (!base) expect(legalLinks(legalBaseUrl(raw), 'en-US')).toBeNull()
  })

  it.each([
    [{ firstName: 'Ada', lastName: 'Lovelace', email: 'a@x.io' }, 'Ada Lovelace'],
    [{ firstName: ' ', lastName: null, email: 'a@x.io' }, 'a@x.io'],
    [null, 'Cloud account'],
  ])('the account name of %j is %j', (person, name) => {
    expect(personDisplayName(person)).toBe(name)
  })

  it.each([
    // the switch's stored state, this person's choice here, where the sync step's switch starts
    [true, null, false], // left on by another account of the device
    [true, 'disabled', false],
    [true, 'enabled', true],
    [false, 'enabled', false], // chose on once, switched off since
    [false, null, false],
  ] as const)('sync switch %s with the choice %s starts %s', (syncEnabled, localSyncDecision, on) => {
    expect(initialSyncToggle({ syncEnabled, localSyncDecision })).toBe(on)
  })
})
