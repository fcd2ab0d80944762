import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { codexReading } from '@/fixtures/full-records'
import { useErrorStore } from '../stores/error'
import { NOTIFICATION_CENTER_STORAGE_KEY, useNotificationCenterStore } from '../stores/notification-center'
import { ERROR_MS, toastDetailText, useToastStore } from '../stores/toast'
import { accountBadges, activeTerminalCount, countdown, personShown, resetLines, unreadBadgeText, workspaceKindBadge, workspaceLabel } from '../frame-text'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('error store', () => {
  it('suppresses a background lock failure; a background failure goes to the centre, a user one toasts and expires', () => {
    vi.useFakeTimers()
    const errors = useErrorStore()
    const toast = useToastStore()
    const center = useNotificationCenterStore()
    const failure = new Error('  DATABASE IS LOCKED  ')
    expect(errors.report('dashboard', failure, { taskContext: 'background' }).handled).toBe(true)
    expect(toast.messages).toHaveLength(0)
    expect(errors.report('dashboard', failure).handled).toBe(false)
    expect(toast.messages.map((m) => [m.text, m.autoDismissMs])).toEqual([['dashboard:   DATABASE IS LOCKED  ', ERROR_MS]])
    expect(center.items).toHaveLength(0)
    expect(errors.report('dashboard', 'disk full', { taskContext: 'background' }).handled).toBe(false)
    expect(toast.messages).toHaveLength(1)
    expect(center.items.map((i) => [i.kind, i.title, i.message])).toEqual([['business_failure', 'dashboard operation failed', 'disk full']])
    vi.advanceTimersByTime(ERROR_MS)
    expect(toast.messages).toHaveLength(0)
  })

  it('folds a business failure repeated within 5 s and starts a new entry after that', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-04-03T10:00:00Z'))
    const errors = useErrorStore()
    const center = useNotificationCenterStore()
    for (let i = 0; i < 3; i++) {
      errors.report('account', new Error('switch refused'), { kind: 'business', title: 'Account switch failed' })
      vi.advanceTimersByTime(2_000)
    }
    expect(center.items.map((i) => i.occurrenceCount)).toEqual([3])
    vi.advanceTimersByTime(4_000)
    errors.report('account', new Error('switch refused'), { kind: 'business' })
    expect(center.items.map((i) => [i.title, i.occurrenceCount])).toEqual([
      ['Account switch failed', 3],
      ['account operation failed', 1],
    ])
    // The centre keeps every entry; the four identical toasts are one, counted.
    expect(useToastStore().messages.map((m) => [m.text, m.count])).toEqual([['account: switch refused', 4]])
  })

  it('folds different messages under one dedupe key and keeps the latest', () => {
    const center = useNotificationCenterStore()
    center.enqueueBusinessFailure('app-update', 'Check failed', 'first', 'k')
    center.enqueueBusinessFailure('app-update', 'Check failed', 'second', 'k')
    center.enqueueBusinessFailure('app-update', 'Check failed', 'third')
    expect(center.items.map((i) => [i.message, i.occurrenceCount])).toEqual([
      ['second', 2],
      ['third', 1],
    ])
  })
})

describe('notification centre storage', () => {
  it.each([
    ['text that is not JSON', '{"id": nope'],
    ['a JSON object', '{"id":"1"}'],
    ['an array of invalid elements', '[1, {"id": 2}, null]'],
  ])('%s gives an empty centre', (_label, stored) => {
    localStorage.setItem(NOTIFICATION_CENTER_STORAGE_KEY, stored)
    expect(useNotificationCenterStore().items).toEqual([])
  })

  it('survives a restart, keeps valid entries and stores at most the 200 newest', () => {
    const center = useNotificationCenterStore()
    for (let i = 0; i < 205; i++) center.enqueueBusinessFailure('s', 't', `m${i}`)
    const stored = JSON.parse(localStorage.getItem(NOTIFICATION_CENTER_STORAGE_KEY)!)
    expect(stored).toHaveLength(200)
    setActivePinia(createPinia())
    expect(useNotificationCenterStore().items).toHaveLength(200)
  })

  it('a storage that refuses writes loses nothing in memory', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    const center = useNotificationCenterStore()
    center.enqueueBusinessFailure('s', 't', 'm')
    expect(center.items).toHaveLength(1)
  })

  it('a second prompt for the same session returns the existing entry', () => {
    const center = useNotificationCenterStore()
    const first = center.enqueueSentimentPrompt('session-1', 'Title', 'repo', '2026-04-03T10:00:00Z')
    expect(center.enqueueSentimentPrompt('session-1', 'Other', 'repo', 'x')).toStrictEqual(first)
    expect(center.items).toHaveLength(1)
  })
})

describe('toasts', () => {
  it('a keyed toast replaces the earlier one; only a toast with actions or a kept progress slot outlives its time', () => {
    vi.useFakeTimers()
    const toast = useToastStore()
    toast.errorDetailed('first', { key: 'k', persistent: true })
    toast.infoDetailed('progress', { key: 'k', persistent: true })
    expect(toast.messages.map((m) => m.text)).toEqual(['progress'])
    toast.infoDetailed('act', { actions: [{ label: 'Install update', run: () => {} }] })
    toast.successDetailed('asked to stay', { persistent: true })
    toast.successPersistent('also asked')
    toast.error('failed')
    toast.emitTransientSuccess('gone')
    vi.advanceTimersByTime(ERROR_MS)
    expect(toast.messages.map((m) => m.text)).toEqual(['progress', 'act'])
  })

  it.each([
    ['the same failure three times', [['error', 'sync: offline'], ['error', 'sync: offline'], ['error', 'sync: offline']], [['sync: offline', 3]]],
    ['a repeat moves to the newest place', [['error', 'a: x'], ['error', 'b: y'], ['error', 'a: x']], [['b: y', 1], ['a: x', 2]]],
    ['different texts stack', [['error', 'a: x'], ['error', 'a: y']], [['a: x', 1], ['a: y', 1]]],
    ['the same text in another variant stays apart', [['error', 'Saved'], ['info', 'Saved']], [['Saved', 1], ['Saved', 1]]],
  ])('toasts: %s', (_label, raised, shown) => {
    const toast = useToastStore()
    for (const [variant, text] of raised) (variant === 'error' ? toast.error(text!) : toast.info(text!))
    expect(toast.messages.map((m) => [m.text, m.count])).toEqual(shown)
  })

  it('a counted repeat keeps its place until its own timer, and a dismissed one starts again at 1', () => {
    vi.useFakeTimers()
    const toast = useToastStore()
    toast.info('Copied', 6_000)
    vi.advanceTimersByTime(5_000)
    toast.info('Copied', 6_000)
    vi.advanceTimersByTime(5_000)
    expect(toast.messages.map((m) => [m.text, m.count])).toEqual([['Copied', 2]])
    vi.advanceTimersByTime(1_000)
    expect(toast.messages).toHaveLength(0)
    toast.error('boom')
    toast.remove(toast.messages[0]!.id)
    toast.error('boom')
    expect(toast.messages.map((m) => m.count)).toEqual([1])
  })

  it.each([
    ['12 short lines', Array.from({ length: 12 }, (_, i) => `line ${i}`).join('\n'), `${Array.from({ length: 8 }, (_, i) => `line ${i}`).join('\n')}\n\u2026 copied full details`],
    ['one line of 900 characters', 'x'.repeat(900), `${'x'.repeat(700)}\n\u2026 copied full details`],
    ['blank details', '   ', ''],
  ])('details of %s are cut for display', (_label, details, shown) => {
    expect(toastDetailText(details)).toBe(shown)
  })

  it('with empty copy text, details and text there is nothing to copy', () => {
    expect(useToastStore().error('').copyText).toBe('')
  })
})

describe('frame texts', () => {
  const user = { firstName: 'Ada', lastName: 'Lovelace', email: 'ada@example.com' }
  it.each([
    [{ kind: 'personal', name: 'Dana Personal Workspace' }, user, 'Dana', 'Personal Workspace'],
    [{ kind: 'personal', name: 'Personal Workspace' }, user, 'Ada Lovelace', 'Personal Workspace'],
    [{ kind: 'organization', name: 'Team' }, { firstName: ' ', lastName: '', email: 'ops@example.com' }, 'ops', 'Team'],
    [{ kind: 'organization', name: 'Team' }, { firstName: '', lastName: '', email: '@example.com' }, 'Local User', 'Team'],
    [null, user, 'Ada Lovelace', 'Local workspace'],
  ])('workspace %j shows person and label', (workspace, person, shown, label) => {
    expect(personShown(workspace, person)).toBe(shown)
    expect(workspaceLabel(workspace)).toBe(label)
  })

  it.each([
    ['team ', 'TEAM'],
    ['personal', null],
    ['  ', null],
  ])('kind %j has badge %j', (kind, badge) => {
    expect(workspaceKindBadge(kind)).toBe(badge)
  })

  it('reset lines name the 5h and weekly windows and count down from now, in days past 48 h', () => {
    const fetchedAt = '2026-04-03T09:00:00Z'
    const now = Date.parse('2026-04-03T10:00:00Z')
    expect(countdown(now, '2026-04-03T11:01:10Z')).toBe('1h 02m')
    expect(countdown(now, '2026-04-03T10:05:00Z')).toBe('5m')
    expect(countdown(now, '2026-04-03T09:00:00Z')).toBe('0m')
    expect(countdown(now, '2026-04-23T10:01:00Z')).toBe('20d 0h')
    const lines = (primaryWindowMinutes: number) =>
      resetLines(codexReading({ fetchedAt, primaryResetsAt: '2026-04-03T11:00:00Z', primaryWindowMinutes, secondaryResetsAt: 'nonsense', secondaryWindowMinutes: 10080 }), now)
    expect(lines(300).map((l) => l.heading)).toEqual(['5h limit'])
    expect(lines(240).map((l) => l.heading)).toEqual(['Primary limit'])
    expect(lines(300)[0]!.text).toMatch(/^Resets 1h 00m \(/)
    // A reset already past asks for a new reading; one in another year names it.
    const past = resetLines(codexReading({ fetchedAt, primaryResetsAt: '2025-12-31T12:00:00', primaryWindowMinutes: 300 }), now)
    expect(past[0]!.text).toBe('Reset Dec 31, 2025, 12:00 PM; refresh for a new reading')
  })
})

describe('title-bar texts', () => {
  it.each([
    ['used 80 %', { planType: 'plus', latestUsage: codexReading({ primaryUsedPercent: 80, secondaryUsedPercent: 10 }) }, [['plus', 'neutral'], ['20% 5h', 'warning'], ['90% weekly', 'success']]],
    ['used 100.4 %', { planType: null, latestUsage: codexReading({ primaryUsedPercent: 100.4 }) }, [['API key', 'neutral'], ['0% 5h', 'warning']]],
    ['no usage at all', { planType: 'pro', latestUsage: null }, [['pro', 'neutral'], ['Not connected', 'neutral']]],
  ])('an account %s shows its badges', (_label, account, expected) => {
    expect(accountBadges(account).map((b) => [b.text, b.tone])).toEqual(expected)
  })

  it('counts unread entries up to 99 and busy terminals only', () => {
    expect([unreadBadgeText(99), unreadBadgeText(150)]).toEqual(['99', '99+'])
    expect(activeTerminalCount([{ isDisposed: false, state: 'running' }, { isDisposed: true, state: 'running' }, { isDisposed: false, state: 'idle' }])).toBe(1)
  })
})
