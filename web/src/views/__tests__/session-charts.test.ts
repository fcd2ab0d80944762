import { color } from 'echarts/core'
import { describe, expect, it } from 'vitest'
import { dateKey } from '@/lib/date-key'
import {
  buildSentimentChart,
  collectVotes,
  customButtonLabel,
  customTokenRange,
  offeredGroupModes,
  OTHER_GROUP_KEY,
  readGroupMode,
  seriesColor,
  TOKEN_GROUP_MODE_KEY,
} from '../sessions/charts/chart-logic'
import { batchAnswer, itemDateKey, toPageItem, visibleItems, voteFor } from '../sessions/session-items'

const day = (dateKey: string, totalTokens: number, projects: { projectName: string; tokens: number; sessionCount: number }[] = []) => ({
  dateKey, label: dateKey, startAt: '', endAt: '', totalTokens, sessionCount: 1, projects, originators: [],
})
function allRange(first: string, count: number, tokens = 10) {
  const start = Date.parse(`${first}T00:00:00Z`)
  const buckets = Array.from({ length: count }, (_, i) => day(new Date(start + i * 86_400_000).toISOString().slice(0, 10), tokens))
  return { range: `${count}d`, aggregation: 'daily', totalTokens: 0, sessionCount: 0, buckets, projects: [], originators: [], startDate: '', endDate: '' }
}

describe('token usage ranges', () => {
  it.each([
    ['2026-03-01', '2026-03-31', 'monthly', 1],
    ['2026-03-01', '2026-03-30', 'daily', 30],
    ['2025-03-01', '2026-03-01', 'yearly', 2],
  ])('a custom range %s to %s is drawn %s', (start, end, aggregation, buckets) => {
    const r = customTokenRange(allRange('2025-01-01', 500) as any, start, end)
    expect([r.aggregation, r.buckets.length, r.range]).toEqual([aggregation, buckets, `custom-${start}-${end}`])
  })

  it('regroups months with their summed tokens and per-project values, labelling the new year', () => {
    const all = allRange('2026-12-30', 4) as any
    all.buckets[0].projects = [{ projectName: 'a', tokens: 4, sessionCount: 1 }]
    all.buckets[2].projects = [{ projectName: 'b', tokens: 9, sessionCount: 1 }, { projectName: 'a', tokens: 1, sessionCount: 1 }]
    const r = customTokenRange(all, '2026-12-01', '2027-01-31')
    expect(r.buckets.map((b) => [b.dateKey, b.label, b.totalTokens])).toEqual([['2026-12-01', 'Dec', 20], ['2027-01-01', 'Jan 27', 20]])
    expect(r.projects).toEqual([{ projectName: 'b', values: [0, 9], totalTokens: 9 }, { projectName: 'a', values: [4, 1], totalTokens: 5 }])
  })

  it.each([
    [null, 'Custom'],
    [{ start: '2026-03-01', end: '2026-03-30' }, '30d'],
    [{ start: '2026-01-01', end: '2026-03-31' }, '3m'],
    [{ start: '2025-01-01', end: '2026-06-30' }, '1y'],
  ])('custom button label of %j is %s', (range, label) => {
    expect(customButtonLabel(range)).toBe(label)
  })

  it('offers all three modes when none is known, and ignores a stored mode that is not one', () => {
    expect(offeredGroupModes(['weekly', 'team'])).toEqual(['project', 'originator', 'none'])
    expect(offeredGroupModes(['none', 'project'])).toEqual(['project', 'none'])
    localStorage.setItem(TOKEN_GROUP_MODE_KEY, 'repository')
    expect(readGroupMode(TOKEN_GROUP_MODE_KEY, 'project')).toBe('project')
  })
})

describe('sentiment chart', () => {
  const voted = (id: string, sentiment: string, at: string, projectName = 'p') =>
    ({ id, projectName, originator: 'cli', startedAt: at, updatedAt: null, importedAt: null, sentimentVote: { sentiment } }) as any

  it('the 7-day range ends on the day of the latest vote, not today', () => {
    const now = new Date(2026, 6, 1, 12)
    const latest = new Date(2026, 3, 3, 15)
    const chart = buildSentimentChart(collectVotes([voted('a', 'positive', latest.toISOString())]), { preset: '7d', custom: null, groupMode: 'none', now })
    expect(chart.buckets.map((b) => b.key)).toEqual(['2026-03-28', '2026-03-29', '2026-03-30', '2026-03-31', '2026-04-01', '2026-04-02', '2026-04-03'])
    expect(chart.buckets.at(-1)).toMatchObject({ positive: 1, ratio: 1, score: 1 })
  })

  it('a bucket with 2 positive and 2 negative votes has ratio 0.5 and score 0; an empty one both 0', () => {
    const at = new Date(2026, 3, 3, 9).toISOString()
    const votes = collectVotes(['positive', 'positive', 'negative', 'negative'].map((s, i) => voted(`v${i}`, s, at)))
    const chart = buildSentimentChart(votes, { preset: '7d', custom: null, groupMode: 'none' })
    expect(chart.buckets.at(-1)).toMatchObject({ positive: 2, negative: 2, ratio: 0.5, score: 0 })
    expect(chart.buckets[0]).toMatchObject({ total: 0, ratio: 0, score: 0 })
  })

  it('seven groups give five named series and "Other" holding the remaining two', () => {
    const at = new Date(2026, 3, 3, 9).toISOString()
    const sessions = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].flatMap((p, i) =>
      Array.from({ length: 7 - i }, (_, n) => voted(`${p}${n}`, n % 2 ? 'negative' : 'positive', at, p)),
    )
    const chart = buildSentimentChart(collectVotes(sessions), { preset: '7d', custom: null, groupMode: 'project' })
    expect(chart.groups.map((g) => [g.key, g.total])).toEqual([['a', 7], ['b', 6], ['c', 5], ['d', 4], ['e', 3], [OTHER_GROUP_KEY, 3]])
    expect(chart.buckets.at(-1)!.groups[OTHER_GROUP_KEY]).toEqual({ positive: 2, negative: 1 })
  })

  it.each([
    ['2026-03-02', '2026-04-05', 'daily'],
    ['2026-03-02', '2026-04-06', 'weekly'],
    ['2025-01-01', '2026-06-30', 'monthly'],
    ['2023-01-01', '2026-06-30', 'yearly'],
  ])('a custom range %s to %s is aggregated %s', (start, end, aggregation) => {
    expect(buildSentimentChart([], { preset: '7d', custom: { start, end }, groupMode: 'none' }).aggregation).toBe(aggregation)
  })

  it('weeks run Monday to Sunday from the week holding the start, labelled within or across months', () => {
    const chart = buildSentimentChart([], { preset: '7d', custom: { start: '2026-03-04', end: '2026-04-20' }, groupMode: 'none' })
    expect(chart.buckets[0]).toMatchObject({ key: '2026-03-02', label: 'Mar 2-8' })
    expect(chart.buckets.find((b) => b.key === '2026-03-30')?.label).toBe('Mar 30 - Apr 5')
  })
})

describe('session list items', () => {
  const base = { updatedAt: null, startedAt: null, importedAt: null, sentimentVote: null } as any

  it('an empty plan type reads "unknown" in the badge while the filter value ends in the colon', () => {
    expect(toPageItem({ ...base, modelProvider: 'openai', planType: '', originator: 'codex_sdk_ts' })).toMatchObject({
      providerKey: 'openai:', providerLabel: 'OPENAI / unknown', originatorLabel: 'Codex SDK',
    })
  })

  it('a day filter and a sentiment filter combine; an item without a readable time never matches a day', () => {
    const t = new Date(2026, 3, 3, 12).toISOString()
    const items = [
      { ...base, id: 'a', updatedAt: t, sentimentVote: { sentiment: 'positive' } },
      { ...base, id: 'b', updatedAt: t, sentimentVote: { sentiment: 'negative' } },
      { ...base, id: 'c', updatedAt: 'soon', startedAt: t },
      { ...base, id: 'd' },
    ]
    const key = dateKey(new Date(2026, 3, 3))
    expect(visibleItems(items, { dateKey: key, label: 'Apr 3', aggregation: 'daily' }, null).map((i) => i.id)).toEqual(['a', 'b'])
    expect(visibleItems(items, { dateKey: '2026-04', label: 'Apr', aggregation: 'monthly' }, 'negative').map((i) => i.id)).toEqual(['b'])
    expect(itemDateKey(items[3]!, 'daily')).toBeNull()
  })

  it('a second click on the current vote clears it; the other thumb replaces it', () => {
    const positive = { ...base, sentimentVote: { sentiment: 'positive' } }
    expect([voteFor(positive, 'positive'), voteFor(positive, 'negative'), voteFor(base, 'positive')]).toEqual([null, 'negative', 'positive'])
  })

  it.each([
    [{ entityType: 'projects', operation: 'analyze' }, true, false, 'invalid_operation'],
    [{ entityType: 'sessions', operation: 'delete' }, true, false, 'invalid_operation'],
    [{ entityType: 'sessions', operation: 'analyze' }, false, false, 'analyze_unavailable'],
    [{ entityType: 'sessions', operation: 'analyze' }, true, true, 'analyze_unavailable'],
  ])('batch %j (canAnalyze %s, analysing %s) fails every id with %s', (req, canAnalyze, busy, code) => {
    const answer = batchAnswer({ ...req, ids: ['a', 'b'] }, canAnalyze, busy)
    expect([answer.ok, answer.errors.map((e) => e.code)]).toEqual([[], [code, code]])
  })
})

describe('token usage card', () => {
  it('series colours are ones the chart can lighten, so a hovered bar stays drawn', () => {
    for (let i = 0; i < 8; i++) {
      expect(color.parse(seriesColor(i)), seriesColor(i)).toHaveLength(4)
      expect(color.lift(seriesColor(i), 0.1)).toMatch(/^rgba?\(/)
    }
  })

  it('names its stacked series after the projects and originators the native snapshot gives', async () => {
    localStorage.clear()
    const { mount } = await import('@vue/test-utils')
    const { default: SessionTokenUsageCard } = await import('../sessions/charts/SessionTokenUsageCard.vue')
    const range = {
      ...allRange('2026-03-01', 7), range: '7d',
      projects: [{ projectName: 'ledger-api', totalTokens: 9, values: [9, 0, 0, 0, 0, 0, 0] }, { projectName: 'quorvane', totalTokens: 4, values: [0, 4, 0, 0, 0, 0, 0] }],
      originators: [{ originator: 'codex_cli_rs', totalTokens: 13, values: [9, 4, 0, 0, 0, 0, 0] }],
    }
    const tokenUsage = { defaultRange: '7d', supportedRanges: ['7d'], supportedGroupModes: ['project', 'originator', 'none'], ranges: { '7d': range } }
    const w = mount(SessionTokenUsageCard, { props: { tokenUsage, loading: false } as any, global: { stubs: { EChart: true } } })
    const legend = () => w.find('[data-testid="token-usage-project-legend"]').findAll('li span[title]').map((name) => name.text())
    expect(legend()).toEqual(['ledger-api', 'quorvane'])
    ;(w.vm as any).setGroupMode('originator')
    await w.vm.$nextTick()
    expect(legend()).toEqual(['Codex CLI'])
  })
})
