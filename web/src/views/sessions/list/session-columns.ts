import type { ListColumn, ListItem, PredefinedView } from '@/components/common'
import { formatBytes, formatCount, formatDuration, formatShortDateTime } from '@/lib/format'
import { hasUsageData } from '@/lib/usage-data'

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
const num = (v: unknown) => String(Number(v) || 0)
// Milliseconds where the item has them, else its whole seconds.
const durationMs = (i: ListItem) =>
  i.overallDurationMs !== undefined && i.overallDurationMs !== null ? Number(i.overallDurationMs) || 0 : (Number(i.overallDurationSeconds) || 0) * 1000

const VALUE_TEXT: Record<string, (item: ListItem) => string> = {
  title: (i) => trimmed(i.title),
  projectName: (i) => trimmed(i.projectName),
  updatedAt: (i) => formatShortDateTime(i.updatedAt),
  overallDurationSeconds: (i) => formatDuration(durationMs(i)),
  totalTokens: (i) => num(i.totalTokens),
  toolCalls: (i) => num(i.toolCalls),
  outputBytes: (i) => formatBytes(i.outputBytes),
  providerKey: (i) => trimmed(i.providerLabel),
}

// Counts show grouped digits but sort on the plain number, which the numeric
// collation orders correctly ("1,200" would sort as 1 and 200).
const SHOWN_TEXT: Record<string, (item: ListItem) => string> = {
  totalTokens: (i) => formatCount(i.totalTokens),
  toolCalls: (i) => formatCount(i.toolCalls),
}
const NUMERIC = new Set(['totalTokens', 'toolCalls', 'outputBytes', 'overallDurationSeconds'])

// Times, durations and sizes sort by what they measure: their texts ("4/3/2026",
// "1h 5m", "2.0 KB") would order months before years, hours before minutes.
const epochText = (v: unknown) => {
  const t = typeof v === 'string' || typeof v === 'number' ? Date.parse(String(v)) : NaN
  return Number.isFinite(t) ? String(t) : ''
}
const SORT_TEXT: Record<string, (item: ListItem) => string> = {
  updatedAt: (i) => epochText(i.updatedAt),
  // Without usage data there is no count to rank: such a session sorts last.
  totalTokens: (i) => (hasUsageData({ totalTokens: Number(i.totalTokens) }) ? num(i.totalTokens) : ''),
  overallDurationSeconds: (i) => String(durationMs(i)),
  outputBytes: (i) => num(i.outputBytes),
}

/** Gives session columns without accessors the value texts of their id. */
export function withSessionAccessors<T extends ListItem>(columns: ListColumn<T>[]): ListColumn<T>[] {
  return columns.map((c) => {
    const text = VALUE_TEXT[c.id]
    if (!text || c.getValue || c.getSortValue || c.getGroupValue) return c
    const shown = SHOWN_TEXT[c.id] ?? text
    const sortBy = SORT_TEXT[c.id] ?? text
    return {
      ...c,
      align: c.align ?? (NUMERIC.has(c.id) ? 'right' : undefined),
      firstSortDirection: c.firstSortDirection ?? (NUMERIC.has(c.id) ? 'desc' : undefined),
      getValue: (item: T) => shown(item),
      getSortValue: (item: T) => sortBy(item),
      getGroupValue: (item: T, fallback: string) => text(item) || fallback,
    }
  })
}

/** Where a session's token use counts as heavy, here and on the dashboard. */
export const HEAVY_SESSION_TOKENS = 500_000

/** The three quick views of the session browser, computed at `now`. */
export function sessionQuickViews<T extends ListItem>(items: T[], now = Date.now()): PredefinedView<T>[] {
  const heavy = (i: T) => (Number(i.totalTokens) || 0) >= HEAVY_SESSION_TOKENS
  const since = now - 24 * 3_600_000
  const recent = (i: T) => {
    const t = Date.parse(String(i.updatedAt ?? i.startedAt ?? ''))
    return (Number.isFinite(t) ? t : 0) >= since
  }
  return [
    { id: 'all', label: 'All sessions', tooltip: { count: items.length, label: items.length === 1 ? 'session' : 'sessions' } },
    { id: 'heavy', label: 'Heavy sessions', predicate: heavy, tooltip: { count: items.filter(heavy).length, label: 'above 500k tokens' } },
    { id: 'recent', label: 'Last 24 hours', predicate: recent, tooltip: { count: items.filter(recent).length, label: 'recent sessions' } },
  ]
}
