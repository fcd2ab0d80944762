import { describe, expect, it } from 'vitest'
import { formatDuration } from '@/lib/format'
import { dashboardLoadingLine, findingItems, projectBreakdown, projectBreakdownSubtitle, pruneDismissed, readDismissed, recommendSessions, tokenSparkline } from '../dashboard/dashboard-logic'

const session = (id: string, totalTokens: number, extra: Record<string, unknown> = {}) => ({
  id, title: id, projectName: 'p', cwd: '/p', updatedAt: `2026-04-03T10:0${id.length}:00Z`,
  totalTokens, toolCalls: 10, overallDurationSeconds: 600, hasAnalysis: false, ...extra,
})

describe('recommended sessions', () => {
  it('gives "High token usage" only to the top-token set: with eight sessions, the two largest', () => {
    // Mean 350,000: "c" is more than twice the mean but only third by tokens.
    const recent = [session('a', 1_000_000), session('b', 900_000), session('c', 900_000), ...['d', 'e', 'f', 'g', 'h'].map((id) => session(id, 0))]
    const byId = Object.fromEntries(recommendSessions(recent, {}).map((r) => [r.sessionId, r.reasons]))
    expect(byId.a).toEqual(['High token usage'])
    expect(byId.b).toEqual(['High token usage'])
    expect(byId.c).toBeUndefined()
  })

  // A flag names a number: above the mean of a few small sessions is not "high", "many" or "long".
  it.each([
    ['a 13-second, 22,774-token session among smaller ones', session('s', 22_774, { overallDurationSeconds: 13, toolCalls: 3 }), 2_000, 2, 1],
    ['a 3-call session among sessions of one call', session('s', 40_000, { toolCalls: 3 }), 40_000, 600, 1],
    ['a 10-minute session among 1-minute ones', session('s', 40_000, { overallDurationSeconds: 600 }), 40_000, 60, 10],
  ])('flags nothing for %s', (_, candidate, tokens, seconds, calls) => {
    const others = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((id) => session(id, tokens, { overallDurationSeconds: seconds, toolCalls: calls }))
    expect(recommendSessions([candidate, ...others], {})).toEqual([])
  })

  it('scores, orders and scales the kept candidates; analysed and dismissed ones drop out until new activity', () => {
    const recent = [
      session('big', 1_000_000, { toolCalls: 100, overallDurationSeconds: 3000 }),
      session('mid', 100_000, { toolCalls: 60 }),
      session('done', 50_000, { hasAnalysis: true }),
      session('small', 10_000, { toolCalls: 1 }),
    ]
    const rows = recommendSessions(recent, {})
    expect(rows.map((r) => r.sessionId)).toEqual(['big', 'mid'])
    expect(rows[0]).toMatchObject({ tokenIntensity: 100, toolIntensity: 33, reasons: ['High token usage', 'Long duration'] })
    expect(rows[1]).toMatchObject({ tokenIntensity: 10, toolIntensity: 100, reasons: ['Many tool calls'] })
    expect(recommendSessions(recent, { big: recent[0]!.updatedAt }).map((r) => r.sessionId)).toEqual(['mid'])
    expect(recommendSessions(recent, { big: 'an older stamp' }).map((r) => r.sessionId)).toEqual(['big', 'mid'])
  })

  it('forgets dismissals of sessions that left the list or moved on, and reads bad storage as empty', () => {
    const recent = [session('a', 1), session('b', 1)]
    expect(pruneDismissed({ a: recent[0]!.updatedAt, b: 'old', gone: null }, recent)).toEqual({ map: { a: recent[0]!.updatedAt }, changed: true })
    expect(readDismissed({ getItem: () => 'not json' })).toEqual({})
    expect(readDismissed({ getItem: () => '{"a":"x","b":3,"c":null}' })).toEqual({ a: 'x', c: null })
  })

  it.each([
    [45, '45.0s'],
    [45 * 60, '45m 0s'],
    [0, '0ms'],
  ])('a session of %i s shows %s', (seconds, text) => {
    expect(formatDuration(seconds * 1000)).toBe(text)
  })
})

describe('findings feed and breakdown', () => {
  it('an analysis without findings lists its recommendations as rec-0, rec-1 without confidence', () => {
    const items = findingItems({ findings: [], recommendations: [{ title: 'A', category: 'c', severity: 'low', evidence: 'e', fix: 'f' }, { title: 'B' }] })
    expect(items.map((i) => [i.id, i.confidence])).toEqual([['rec-0', null], ['rec-1', null]])
    expect(findingItems({ findings: [{ rule_id: 'R1', title: 'T', evidence_summary: 'E', recommendation_text: 'F' }] })[0]).toMatchObject({ id: 'R1', evidence: 'E', fix: 'F' })
  })

  it('keeps the five projects with most tokens and shares them among those shown', () => {
    const recent = ['a', 'b', 'c', 'd', 'e', 'f'].flatMap((p, i) => [session(`${p}1`, 100 * (i + 1), { projectName: p })])
    const groups = projectBreakdown(recent)
    expect(groups.map((g) => g.projectName)).toEqual(['f', 'e', 'd', 'c', 'b'])
    expect(groups.map((g) => g.share)).toEqual([30, 25, 20, 15, 10])
  })

  it('tells a project of sessions without usage data from one that counted tokens', () => {
    const recent = [
      session('a1', 0, { projectName: 'desktop' }),
      session('b1', 0, { projectName: 'mixed' }),
      session('b2', 500, { projectName: 'mixed' }),
    ]
    const groups = projectBreakdown(recent)
    expect(groups.map((g) => [g.projectName, g.hasUsage, g.totalTokens, g.sessionCount])).toEqual([
      ['mixed', true, 500, 2],
      ['desktop', false, 0, 1],
    ])
  })

  it.each([
    [8, 'Token usage by working directory across the 8 most recent sessions'],
    [1, 'Token usage by working directory across the most recent session'],
    [0, 'Token usage by working directory'],
  ])('the breakdown over %i recent sessions says so: %s', (count, subtitle) => {
    expect(projectBreakdownSubtitle(count)).toBe(subtitle)
  })
})

describe('token sparkline', () => {
  it('30 points without tokens read 0 per minute with 30 flat bars; no points give no bars', () => {
    const flat = tokenSparkline(Array.from({ length: 30 }, () => ({ totalTokens: 0 })))
    expect([flat.rate, flat.bars.length, flat.bars.every((b) => b.height === 0), flat.width]).toEqual([0, 30, true, 179])
    expect(tokenSparkline([])).toEqual({ rate: 0, width: 0, bars: [] })
  })

  it('reads the newest point with tokens and scales bars to the peak with a 2-unit floor', () => {
    const s = tokenSparkline([{ totalTokens: 1 }, { totalTokens: 400 }, { totalTokens: 120 }, { totalTokens: 0 }])
    expect(s.rate).toBe(120)
    expect(s.bars).toEqual([{ x: 0, height: 2 }, { x: 6, height: 28 }, { x: 12, height: 8 }, { x: 18, height: 0 }])
  })
})

describe('the waiting dashboard', () => {
  it.each([
    ['no word from the capture yet', null, 'Loading dashboard data…'],
    ['an empty home', { done: 0, total: 0 }, 'Loading dashboard data…'],
    ['part of the way', { done: 1200, total: 3000 }, 'Reading Codex sessions: 1,200 of 3,000 session files…'],
    ['every file read', { done: 3000, total: 3000 }, 'Read 3,000 of 3,000 session files; loading dashboard data…'],
  ])('%s', (_name, progress, line) => {
    expect(dashboardLoadingLine(progress)).toBe(line)
  })
})
