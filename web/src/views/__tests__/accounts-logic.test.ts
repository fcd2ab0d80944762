import { describe, expect, it } from 'vitest'
import type { CodexBlockingProcess, VscodeBridgeSnapshot } from '@/client/records'
import { accountSummary, blockingProcess, codexReading, trackedTerminal } from '@/fixtures/full-records'
import { blockedBanner, codexCounts, pendingSignInText, terminalLine } from '../accounts/accounts-logic'
import { historyMessage, latestLine, shortWindow } from '../dashboard/usage-history'

const proc = (runtimeType: string, pid = 1): CodexBlockingProcess => blockingProcess({ pid, runtimeType, displayLabel: runtimeType, commandPreview: 'codex' })
const bridge = (connected: boolean, states: string[]): VscodeBridgeSnapshot => ({
  connected,
  connectionFilePath: null,
  trackedTerminals: states.map((state, i) => trackedTerminal({ terminalId: `t${i}`, terminalName: `t${i}`, state, isDisposed: state === 'gone' })),
})

describe('blocked switch banner', () => {
  it.each([
    ['one app-server', [proc('codex_app')], bridge(false, []), 'Close 1 blocked Codex process before switching accounts.',
      'Codex app-server (editor or desktop): 1'],
    ['two CLI, one active terminal', [proc('codex_cli'), proc('codex_cli', 2)], bridge(true, ['running', 'idle', 'gone']),
      'Close 1 blocked Codex process before switching accounts.', 'Codex CLI: 1 · Auto-switchable: 1'],
    ['terminals of a disconnected bridge', [proc('codex_cli'), proc('codex_cli', 2)], bridge(false, ['running']),
      'Close 2 blocked Codex processes before switching accounts.', 'Codex CLI: 2'],
    ['an app-server beside a CLI', [proc('codex_app'), proc('codex_cli', 2)], bridge(false, []),
      'Close 2 blocked Codex processes before switching accounts.', 'Codex app-server (editor or desktop): 1 · Codex CLI: 1'],
  ])('%s', (_name, processes, b, text, counts) => {
    const banner = blockedBanner(false, processes, b)!
    expect(banner.text).toBe(text)
    expect(banner.counts).toBe(counts)
  })

  it('names every process: its id, what it is, its session, where it runs and its command', () => {
    const processes = [
      blockingProcess({ pid: 4121, runtimeType: 'codex_app', displayLabel: 'Codex app-server', commandPreview: '~/.codex/bin/codex app-server', workingDirectory: '~/.codex' }),
      blockingProcess({ pid: 5230, displayLabel: 'quorvane - main', commandPreview: 'codex --model gpt-5', workingDirectory: '~/src/quorvane' }),
      blockingProcess({ pid: 5231, displayLabel: 'Codex CLI - Active session', commandPreview: 'codex resume' }),
    ]
    expect(blockedBanner(false, processes, null)!.lines).toEqual([
      'pid 4121 · Codex app-server (editor or desktop) · in ~/.codex · ~/.codex/bin/codex app-server',
      'pid 5230 · Codex CLI · quorvane - main · in ~/src/quorvane · codex --model gpt-5',
      'pid 5231 · Codex CLI · codex resume',
    ])
  })

  it('says what a completed sign-in does: saved and made the login only when Codex has none', () => {
    expect(pendingSignInText(true)).toBe(
      'Complete the OpenAI sign-in in your browser. Quorvane then saves it as a switchable account; Codex keeps its current login until you switch.')
    expect(pendingSignInText(false)).toBe(
      'Complete the OpenAI sign-in in your browser. Quorvane then saves the account and signs Codex in with it, since Codex has no login now.')
  })

  it('is not shown while switching is allowed or when every CLI is auto-switchable', () => {
    expect(blockedBanner(true, [proc('codex_app')], null)).toBeNull()
    expect(blockedBanner(false, [proc('codex_cli')], bridge(true, ['running']))).toBeNull()
  })

  it('counts the live login as the one active, and joins a terminal line', () => {
    const a = (id: string, isActive: boolean) => accountSummary({ id, displayName: id, email: null, planType: null, isActive })
    expect(codexCounts([a('x', true), a('y', false)], a('x', true))).toEqual({ active: 1, others: 1 })
    expect(codexCounts([a('x', true), a('y', false)], null)).toEqual({ active: 1, others: 1 })
    expect(terminalLine(trackedTerminal({ terminalId: '1', terminalName: 'zsh', workspaceFolder: '/w', lastSeenCodexSessionId: 's1', state: 'running', isDisposed: false })))
      .toBe('zsh · /w · session s1')
  })
})

describe('usage history card', () => {
  it.each([[300, '5h'], [10080, '7d'], [1440, '1d'], [90, '90m'], [1500, '25h']])('window %s is %s', (n, text) => {
    expect(shortWindow(n)).toBe(text)
  })

  it('writes the latest line only for an available reading with a primary window', () => {
    const r = codexReading({ status: 'available', primaryUsedPercent: 41.6, primaryWindowMinutes: 300, secondaryUsedPercent: 12.2, secondaryWindowMinutes: 10080 })
    expect(latestLine(r)).toBe('Latest 5h 42% · 7d 12%')
    expect(latestLine({ ...r, secondaryWindowMinutes: null })).toBe('Latest 5h 42%')
    expect(latestLine({ ...r, status: 'unsupported' })).toBeNull()
    expect(latestLine({ ...r, primaryWindowMinutes: null })).toBeNull()
  })

  it.each([
    ['no account', null, null, null, 'Sign in with ChatGPT to capture usage limits.'],
    ['an API key login', { authMode: 'api_key' }, null, null, 'Usage limits are not available for API key accounts.'],
    ['an unsupported history', { authMode: 'chat_gpt' }, null, { status: 'unsupported', points: [] }, 'Usage limits are not available for API key accounts.'],
    ['no samples', { authMode: 'chat_gpt' }, { status: 'available' }, { status: 'available', points: [{ sampleCount: 0 }] }, 'No usage samples have been recorded for this account yet.'],
    ['a sample', { authMode: 'chat_gpt' }, { status: 'available' }, { status: 'available', points: [{ sampleCount: 1 }] }, null],
  ])('%s', (_name, account, reading, history, message) => {
    expect(historyMessage(account as never, reading as never, history as never)).toBe(message)
  })
})
