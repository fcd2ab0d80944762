// The sessions page's view of the browser items: the members it adds, the day and
// sentiment filters, the columns of the list and the batch action.
import type { ListColumn } from '@/components/common'
import {
  formatCount,
  formatDateTime,
  formatDurationSeconds,
  formatBytes,
  originatorLabel,
  sentimentLabel,
} from '@/lib/format'
import type { SessionBrowserItem, Sentiment } from '@/client/session-records'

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

const pad = (n: number) => String(n).padStart(2, '0')

/** The local day, month or year an item counts on; none when it has no readable time. */
export function itemDateKey(item: Pick<SessionBrowserItem, 'updatedAt' | 'startedAt' | 'importedAt'>, aggregation: string): string | null {
  const stamp = [item.updatedAt, item.startedAt, item.importedAt].find((t) => t !== null && t !== undefined && t !== '')
  const t = Date.parse(String(stamp ?? ''))
  if (!Number.isFinite(t)) return null
  const d = new Date(t)
  if (aggregation === 'yearly') return String(d.getFullYear())
  if (aggregation === 'monthly') return `${d.getFullYear()}-${pad(d.getMonth() + 1)}`
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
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

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
const padded = (v: unknown, width: number) => String(Math.max(0, Math.trunc(Number(v) || 0))).padStart(width, '0')

type Col = ListColumn<PageItem>
const col = (c: Col): Col => c

export const SESSION_COLUMNS: Col[] = [
  col({
    id: 'title', header: 'Session', mobileRole: 'primary', width: { default: 320, min: 220, max: 520 },
    getValue: (i) => i.title, getSortValue: (i) => i.title, getGroupValue: (i, f) => trimmed(i.title) || f,
  }),
  col({
    id: 'projectName', header: 'Project', mobileRole: 'secondary', width: { default: 180, min: 120, max: 280 },
    getValue: (i) => i.projectName, getSortValue: (i) => i.projectName, getGroupValue: (i, f) => trimmed(i.projectName) || f,
  }),
  col({
    id: 'updatedAt', header: 'Updated', mobileRole: 'secondary', width: { default: 176, min: 150, max: 220 },
    getValue: (i) => formatDateTime(i.updatedAt), getSortValue: (i) => i.updatedAt ?? '',
    getGroupValue: (i, f) => formatDateTime(i.updatedAt) || f,
  }),
  col({
    id: 'overallDurationSeconds', header: 'Duration', mobileRole: 'secondary', width: { default: 132, min: 96, max: 180 },
    getValue: (i) => formatDurationSeconds(i.overallDurationSeconds), getSortValue: (i) => padded(i.overallDurationSeconds, 12),
    getGroupValue: (i, f) => formatDurationSeconds(i.overallDurationSeconds) || f,
  }),
  col({
    id: 'totalTokens', header: 'Tokens', mobileRole: 'secondary', width: { default: 132, min: 96, max: 180 },
    getValue: (i) => formatCount(i.totalTokens), getSortValue: (i) => padded(i.totalTokens, 16),
    getGroupValue: (i) => String(Number(i.totalTokens) || 0),
  }),
  col({
    id: 'toolCalls', header: 'Tool calls', mobileRole: 'secondary', width: { default: 120, min: 88, max: 160 },
    getValue: (i) => formatCount(i.toolCalls), getSortValue: (i) => padded(i.toolCalls, 12),
    getGroupValue: (i) => String(Number(i.toolCalls) || 0),
  }),
  col({
    id: 'outputBytes', header: 'Output', mobileRole: 'secondary', width: { default: 120, min: 96, max: 180 },
    getValue: (i) => formatBytes(i.outputBytes), getSortValue: (i) => padded(i.outputBytes, 16),
    getGroupValue: (i, f) => formatBytes(i.outputBytes) || f,
  }),
  col({
    id: 'providerKey', header: 'Plan', mobileRole: 'badge', width: { default: 156, min: 128, max: 220 },
    getValue: (i) => i.providerLabel, getSortValue: (i) => i.providerLabel, getGroupValue: (i, f) => trimmed(i.providerLabel) || f,
  }),
  col({
    id: 'sentiment', header: 'Sentiment', mobileRole: 'badge', width: { default: 64, min: 40, max: 100 },
    getValue: (i) => sentimentLabel(i.sentimentVote?.sentiment), getSortValue: (i) => sentimentLabel(i.sentimentVote?.sentiment),
    getGroupValue: (i) => sentimentLabel(i.sentimentVote?.sentiment),
  }),
  col({
    id: 'id', header: 'Session ID', mobileRole: 'secondary', width: { default: 248, min: 200, max: 340 },
    getValue: (i) => i.id, getSortValue: (i) => i.id, getGroupValue: (i, f) => trimmed(i.id) || f,
  }),
  col({
    id: 'originator', header: 'Originator', mobileRole: 'secondary', width: { default: 156, min: 128, max: 220 },
    getValue: (i) => i.originatorLabel, getSortValue: (i) => i.originatorLabel, getGroupValue: (i, f) => trimmed(i.originatorLabel) || f,
  }),
]

export const SESSION_SEARCH_KEYS = ['title', 'cwd', 'projectName', 'providerLabel', 'id', 'originatorLabel', 'predictedSentiment']
