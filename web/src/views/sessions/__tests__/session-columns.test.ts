import { describe, expect, it } from 'vitest'
import { displayText, sortItems, type ListColumn } from '@/components/common'
import { sessionQuickViews, withSessionAccessors } from '../list/session-columns'
import { SESSION_COLUMNS, toPageItem } from '../session-items'

const col = (id: string, extra: Partial<ListColumn> = {}): ListColumn => ({ id, ...extra })
const ids = (items: { id: string | number }[]) => items.map((i) => i.id)

describe('session quick views', () => {
  it('heavy sessions start at 500,000 tokens; one item reads "session"', () => {
    const views = sessionQuickViews([{ id: 'a', totalTokens: 499_999 }, { id: 'b', totalTokens: 500_000 }])
    const heavy = views.find((v) => v.id === 'heavy')!
    expect([{ id: 'a', totalTokens: 499_999 }, { id: 'b', totalTokens: 500_000 }].filter(heavy.predicate!).map((i) => i.id)).toEqual(['b'])
    expect(sessionQuickViews([{ id: 'a' }])[0]!.tooltip).toEqual({ count: 1, label: 'session' })
  })
})

describe('session columns', () => {
  const columns = withSessionAccessors([col('updatedAt'), col('totalTokens'), col('outputBytes'), col('overallDurationSeconds')])
  const byId = (id: string) => columns.find((c) => c.id === id)!
  const sessions = [
    { id: 'new-year', updatedAt: '2026-01-05T09:00:00Z', totalTokens: 1_200, outputBytes: 2048, overallDurationSeconds: 3900 },
    { id: 'december', updatedAt: '2025-12-20T09:00:00Z', totalTokens: 999, outputBytes: 900, overallDurationSeconds: 720 },
    { id: 'none', updatedAt: null, totalTokens: 0, outputBytes: 0, overallDurationSeconds: 0 },
  ]

  // Their texts ("1/5/2026", "1h 5m", "2.0 KB", "1,200") would sort wrongly; what they measure does not.
  // A session without a time or without usage data has nothing to rank by and comes last either way.
  it.each([
    ['updatedAt', ['december', 'new-year', 'none'], ['new-year', 'december', 'none']],
    ['totalTokens', ['december', 'new-year', 'none'], ['new-year', 'december', 'none']],
    ['outputBytes', ['none', 'december', 'new-year'], ['new-year', 'december', 'none']],
    ['overallDurationSeconds', ['none', 'december', 'new-year'], ['new-year', 'december', 'none']],
  ])('%s sorts by what it measures', (id, ascending, descending) => {
    expect(ids(sortItems(sessions, columns, { columnId: id, direction: 'asc' }))).toEqual(ascending)
    expect(ids(sortItems(sessions, columns, { columnId: id, direction: 'desc' }))).toEqual(descending)
  })

  it('counts and sizes sort largest first on the first click; times and texts oldest or A first', () => {
    expect(columns.map((c) => [c.id, c.firstSortDirection ?? 'asc'])).toEqual([
      ['updatedAt', 'asc'],
      ['totalTokens', 'desc'],
      ['outputBytes', 'desc'],
      ['overallDurationSeconds', 'desc'],
    ])
  })

  it('shows grouped counts and right-aligns the numbers', () => {
    expect(displayText(sessions[0]!, byId('totalTokens'))).toBe((1200).toLocaleString())
    expect(displayText(sessions[2]!, byId('updatedAt'))).toBe('Not available')
    expect(byId('totalTokens').align).toBe('right')
    expect(byId('updatedAt').align).toBeUndefined()
  })
})

describe('the browser columns', () => {
  const items = [
    { id: 'desktop', totalTokens: 0, toolCalls: 4 },
    { id: 'small', totalTokens: 900, toolCalls: 0 },
    { id: 'large', totalTokens: 49_383, toolCalls: 2 },
  ].map((i) => toPageItem(i as never))
  const column = (id: string) => SESSION_COLUMNS.find((c) => c.id === id)!

  it.each([
    ['totalTokens', ['large', 'small', 'desktop'], ['small', 'large', 'desktop']],
    ['toolCalls', ['desktop', 'large', 'small'], ['small', 'large', 'desktop']],
  ])('%s: the first click ranks largest first, and a session without usage data stays last', (id, first, second) => {
    expect(column(id).firstSortDirection).toBe('desc')
    expect(ids(sortItems(items, SESSION_COLUMNS, { columnId: id, direction: 'desc' }))).toEqual(first)
    expect(ids(sortItems(items, SESSION_COLUMNS, { columnId: id, direction: 'asc' }))).toEqual(second)
  })
})
