// The sessions page's view of the browser items: the members it adds, the day and
// sentiment filters, the columns of the list and the batch action.
import type { ListColumn } from '@/components/common'
import {
  formatCount,
  formatDateTime,
  formatDuration,
  formatBytes,
  originatorLabel,
  sentimentLabel,
} from '@/lib/format'
import type { SessionBrowserItem, Sentiment } from '@/client/records'
import { dateKey, dateKeyUnit } from '@/lib/date-key'
import { hasUsageData } from '@/lib/usage-data'

export interface PageItem extends SessionBrowserItem {
  providerKey: string
  providerLabel: string
  originatorLabel: string
}

export interface DayFilter {
  dateKey: string
  label: string
  aggregation: string
}

export function toPageItem(item: SessionBrowserItem): PageItem {
  const provider = String(item.modelProvider ?? '')
  const plan = String(item.planType ?? '')
  return {
    ...item,
    providerKey: `${provider}:${plan}`,
    providerLabel: `${provider.toUpperCase()} / ${plan || 'unknown'}`,
    originatorLabel: originatorLabel(item.originator),
  }
}

/** The local day, month or year an item counts on; none when it has no readable time. */
export function itemDateKey(item: Pick<SessionBrowserItem, 'updatedAt' | 'startedAt' | 'importedAt'>, aggregation: string): string | null {
  const stamp = [item.updatedAt, item.startedAt, item.importedAt].find((t) => t !== null && t !== undefined && t !== '')
  const t = Date.parse(String(stamp ?? ''))
  if (!Number.isFinite(t)) return null
  return dateKey(new Date(t), dateKeyUnit(aggregation))
}

export function visibleItems<T extends SessionBrowserItem>(items: T[], day: DayFilter | null, sentiment: Sentiment | null): T[] {
  let out = items
  if (day) out = out.filter((i) => itemDateKey(i, day.aggregation) === day.dateKey)
  if (sentiment) out = out.filter((i) => i.sentimentVote?.sentiment === sentiment)
  return out
}

/** The vote a click on a row's thumb sends: a second click on the current vote clears it. */
export function voteFor(item: SessionBrowserItem, clicked: Sentiment): Sentiment | null {
  return item.sentimentVote?.sentiment === clicked ? null : clicked
}

export function dayChipText(day: DayFilter): string {
  const prefix = day.aggregation === 'yearly' ? 'Year' : day.aggregation === 'monthly' ? 'Month' : 'Day'
  return `${prefix}: ${day.label}`
}

export interface BatchAnswer {
  ok: string[]
  errors: { id: string; code: string; message: string }[]
}

export function batchAnswer(
  request: { entityType: string; operation: string; ids: (string | number)[] },
  canAnalyze: boolean,
  isAnalyzing: boolean,
): BatchAnswer {
  const ids = request.ids.map(String)
  const failAll = (code: string, message: string) => ({ ok: [], errors: ids.map((id) => ({ id, code, message })) })
  if (request.entityType !== 'sessions' || request.operation !== 'analyze') return failAll('invalid_operation', 'Unsupported batch action')
  if (!canAnalyze || isAnalyzing) return failAll('analyze_unavailable', 'Analyze is not available right now')
  return { ok: ids, errors: [] }
}

// Whole seconds in older snapshots, milliseconds in newer ones.
const durationMs = (i: SessionBrowserItem) => i.overallDurationMs ?? (Number(i.overallDurationSeconds) || 0) * 1000

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
const padded = (v: unknown, width: number) => String(Math.max(0, Math.trunc(Number(v) || 0))).padStart(width, '0')

type Col = ListColumn<PageItem>
const col = (c: Col): Col => c

// The session, its vote and its row actions always show; the other columns join by priority
// while they fit the card, the rest are under Display.
export const SESSION_COLUMNS: Col[] = [
  col({
    id: 'title', header: 'Session', mobileRole: 'primary', width: { default: 224, min: 200, max: 520 },
    getValue: (i) => i.title, getSortValue: (i) => i.title, getGroupValue: (i, f) => trimmed(i.title) || f,
  }),
  col({
    id: 'projectName', header: 'Project', mobileRole: 'secondary', priority: 3, width: { default: 160, min: 120, max: 280 },
    getValue: (i) => i.projectName, getSortValue: (i) => i.projectName, getGroupValue: (i, f) => trimmed(i.projectName) || f,
  }),
  col({
    id: 'updatedAt', header: 'Updated', mobileRole: 'secondary', priority: 1, width: { default: 184, min: 168, max: 240 },
    getValue: (i) => formatDateTime(i.updatedAt), getSortValue: (i) => i.updatedAt ?? '',
    getGroupValue: (i, f) => formatDateTime(i.updatedAt) || f,
  }),
  col({
    id: 'overallDurationSeconds', header: 'Duration', mobileRole: 'secondary', priority: 4, width: { default: 104, min: 88, max: 180 },
    firstSortDirection: 'desc',
    getValue: (i) => formatDuration(durationMs(i)), getSortValue: (i) => padded(durationMs(i), 16),
    getGroupValue: (i, f) => formatDuration(durationMs(i)) || f,
  }),
  col({
    id: 'totalTokens', header: 'Tokens', mobileRole: 'secondary', priority: 2, width: { default: 112, min: 88, max: 180 },
    firstSortDirection: 'desc',
    // A session without usage data has no count to rank: it sorts last either way.
    getValue: (i) => (hasUsageData(i) ? formatCount(i.totalTokens) : '\u2014'), getSortValue: (i) => (hasUsageData(i) ? padded(i.totalTokens, 16) : ''),
    getGroupValue: (i) => String(Number(i.totalTokens) || 0),
  }),
  col({
    id: 'toolCalls', header: 'Tool calls', mobileRole: 'secondary', priority: 5, width: { default: 104, min: 88, max: 160 },
    firstSortDirection: 'desc',
    getValue: (i) => formatCount(i.toolCalls), getSortValue: (i) => padded(i.toolCalls, 12),
    getGroupValue: (i) => String(Number(i.toolCalls) || 0),
  }),
  col({
    id: 'outputBytes', header: 'Output', mobileRole: 'secondary', priority: 6, width: { default: 104, min: 88, max: 180 },
    firstSortDirection: 'desc',
    getValue: (i) => formatBytes(i.outputBytes), getSortValue: (i) => padded(i.outputBytes, 16),
    getGroupValue: (i, f) => formatBytes(i.outputBytes) || f,
  }),
  col({
    id: 'providerKey', header: 'Plan', mobileRole: 'badge', priority: 7, width: { default: 156, min: 128, max: 220 },
    getValue: (i) => i.providerLabel, getSortValue: (i) => i.providerLabel, getGroupValue: (i, f) => trimmed(i.providerLabel) || f,
  }),
  col({
    id: 'sentiment', header: 'Sentiment', mobileRole: 'badge', width: { default: 96, min: 88, max: 120 },
    getValue: (i) => sentimentLabel(i.sentimentVote?.sentiment), getSortValue: (i) => sentimentLabel(i.sentimentVote?.sentiment),
    getGroupValue: (i) => sentimentLabel(i.sentimentVote?.sentiment),
  }),
  col({
    id: 'id', header: 'Session ID', mobileRole: 'secondary', priority: 9, width: { default: 248, min: 200, max: 340 },
    getValue: (i) => i.id, getSortValue: (i) => i.id, getGroupValue: (i, f) => trimmed(i.id) || f,
  }),
  col({
    id: 'originator', header: 'Originator', mobileRole: 'secondary', priority: 8, width: { default: 140, min: 120, max: 220 },
    getValue: (i) => i.originatorLabel, getSortValue: (i) => i.originatorLabel, getGroupValue: (i, f) => trimmed(i.originatorLabel) || f,
  }),
]

export const SESSION_SEARCH_KEYS = ['title', 'cwd', 'projectName', 'providerLabel', 'id', 'originatorLabel', 'predictedSentiment']
