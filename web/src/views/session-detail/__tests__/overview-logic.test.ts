import { describe, expect, it } from 'vitest'
import type { AnalysisRecord, SessionTelemetryEvent } from '@/client/records'
import { formatBytes, formatCount, formatDuration, originatorLabel, parentLine, sessionRunFacts, sourceLabel } from '@/lib/format'
import {
  cachedSharePercent,
  effectiveSentiment,
  formatTelemetryDuration,
  sentimentCorrelation,
  telemetryDetailLine,
  tokenBarWidth,
  windowUsagePercent,
} from '../overview/overview-logic'

const vote = (sentiment: string) => ({ sessionId: 's', sentiment, votedAt: 't', updatedAt: 't' })
const analysis = (predictedSentiment: string | null) => ({
  predictedSentiment,
  confidenceScore: 0.5,
  frustrationFactors: [],
  interruptionMetrics: { totalStops: 0, midGenerationStops: 0, toolCallRejections: 0 },
  keyMoments: [],
})

describe('token analysis figures', () => {
  it.each([
    [{ totalTokens: 0, contextWindow: 128000 }, 0],
    [{ totalTokens: 5000, contextWindow: 0 }, 0],
    [{ totalTokens: 3_000_000, contextWindow: 200_000 }, 100],
    [{ totalTokens: 3_000_000, contextWindow: 200_000, peakContextTokens: 50_000 }, 25],
  ])('window usage of %o is %d %%', (session, expected) => {
    expect(windowUsagePercent(session)).toBe(expected)
  })

  it('cached share and bar widths', () => {
    expect(cachedSharePercent({ cachedInputTokens: 1, totalInputTokens: 3 })).toBe(33)
    expect(cachedSharePercent({ cachedInputTokens: 0, totalInputTokens: 0 })).toBe(0)
    expect([tokenBarWidth(1, 1_000_000), tokenBarWidth(0, 10), tokenBarWidth(5, 0), tokenBarWidth(50, 100)]).toEqual([2, 0, 0, 50])
  })
})

describe('sentiment card', () => {
  it('a vote wins over the prediction; a neutral prediction is unrated', () => {
    expect(effectiveSentiment({ sentimentVote: vote('negative'), sentimentAnalysis: analysis('positive') })).toBe('negative')
    expect(effectiveSentiment({ sentimentVote: null, sentimentAnalysis: analysis('neutral') })).toBeNull()
    expect(effectiveSentiment({ sentimentVote: null, sentimentAnalysis: analysis('positive') })).toBe('positive')
  })

  it('correlates with the first finding of the newest analysis, by its snake_case members', () => {
    const record = { findings: [{ rule_id: 'TOOL-001', category: 'search scope' }] } as unknown as AnalysisRecord
    expect(sentimentCorrelation('negative', [record])).toBe(
      'Negative sentiment aligns with TOOL-001 (search scope). Prioritize this issue before secondary optimizations.',
    )
    expect(sentimentCorrelation(null, [record])).toMatch(/^No directional sentiment with TOOL-001 /)
    expect(sentimentCorrelation(null, [])).toBe(
      'Current session sentiment is unrated; run analysis to correlate sentiment with technical findings.',
    )
  })
})

describe('telemetry and shared formats', () => {
  const event = (extra: Partial<SessionTelemetryEvent>) =>
    ({ signalType: 'metrics', toolName: null, mcpServer: null, decision: null, metricValue: null, metricUnit: null, durationMs: null, ...extra }) as SessionTelemetryEvent

  it('metric values round from 100 up and keep two decimals below', () => {
    expect(telemetryDetailLine(event({ metricValue: 1234.567, metricUnit: 'ms' }))).toBe('metrics · 1,235 ms')
    expect(telemetryDetailLine(event({ metricValue: 3.14159 }))).toBe('metrics · 3.14')
    expect(telemetryDetailLine(event({ signalType: 'logs', toolName: 'shell', mcpServer: 'fs', decision: 'approved', durationMs: 1500.4 }))).toBe(
      'logs · shell · MCP fs · decision approved · 1,500 ms',
    )
  })

  it.each([
    [45_000, '45.0s'],
    [5_400_000, '1h 30m'],
    [null, '0ms'],
    [0, '0ms'],
  ])('telemetry duration %s ms reads %s', (ms, text) => {
    expect(formatTelemetryDuration(ms)).toBe(text)
  })

  // One form for every duration on every screen: seconds show below a minute.
  it.each([
    [null, '\u2014'],
    [0, '0ms'],
    [860, '860ms'],
    [999.6, '1000ms'],
    [1000, '1.0s'],
    [13_400, '13.4s'],
    [59_949, '59.9s'],
    [59_950, '1m 0s'],
    [125_000, '2m 5s'],
    [3_599_400, '59m 59s'],
    [3_600_000, '1h'],
    [7_322_000, '2h 2m'],
    [-5, '0ms'],
  ])('a duration of %s ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text)
  })

  it('sizes and labels', () => {
    expect([1023, 1024, 1_572_864, 3 * 1024 ** 3].map(formatBytes)).toEqual(['1023 B', '1.0 KB', '1.5 MB', '3.0 GB'])
    expect([1_204_000, 2.6, null, 'x'].map((v) => formatCount(v))).toEqual(['1,204,000', '3', '0', '0'])
    expect([' VSCode ', 'app-server', '', 'web'].map(sourceLabel)).toEqual(['VS Code', 'App Server', 'unknown', 'web'])
    // Sources Codex writes as objects read as what they are, never as raw JSON.
    expect(
      ['{"subagent":{"thread_spawn":{"parent_thread_id":"p","depth":1}}}', '{"custom":"ci-bot"}', '{"internal":{}}', '{oops'].map(sourceLabel),
    ).toEqual(['Sub-agent', 'ci-bot', 'Internal', '{oops'])
    expect(parentLine({ parentRelation: 'subagent', parentSessionId: 'p1', parentTitle: 'Fix login' })).toEqual({
      prefix: 'Sub-agent of', id: 'p1', title: 'Fix login',
    })
    expect(parentLine({ parentRelation: 'fork', parentSessionId: 'p2', parentTitle: null })).toEqual({ prefix: 'Fork of', id: 'p2', title: null })
    expect(parentLine({ parentRelation: null, parentSessionId: null })).toBeNull()
    expect(['codex_cli_rs', 'Codex Desktop', 'sdk', '', 'bot'].map(originatorLabel)).toEqual(['Codex CLI', 'Codex Desktop', 'Codex SDK', 'unknown', 'bot'])
  })

  it.each([
    ['a current file', { models: ['gpt-5.5'], modelProvider: 'openai', modelProviderStated: true, planType: 'pro' }, ['Model: gpt-5.5', 'Provider: openai', 'Plan: pro']],
    // Codex 0.40 in an editor names no provider and reports no plan: neither is made up.
    ['a 0.40 file', { models: ['gpt-5-codex'], modelProvider: 'openai', modelProviderStated: false, planType: '' }, ['Model: gpt-5-codex']],
    ['a model switch', { models: ['gpt-5', 'gpt-5-codex'], modelProvider: 'mock', modelProviderStated: true, planType: '' }, ['Models: gpt-5, gpt-5-codex', 'Provider: mock']],
    ['nothing known', { models: [], modelProvider: '', modelProviderStated: true, planType: ' ' }, []],
  ])('the header facts of %s', (_, session, facts) => {
    expect(sessionRunFacts(session)).toEqual(facts)
  })
})
