// The data the two session chart cards draw: the token usage ranges (with custom
// ranges regrouped by month or year) and the sentiment buckets built from the votes.
import { dateKey } from '@/lib/date-key'
import { originatorLabel } from '@/lib/format'
import type { SessionBrowserItem, TokenUsageBucket, TokenUsageRange } from '@/client/records'
import { oklchToHex } from '@/views/session-detail/chart/intents-chart'

export type GroupMode = 'project' | 'originator' | 'none'
export const GROUP_MODES: GroupMode[] = ['project', 'originator', 'none']
export const GROUP_LABELS: Record<GroupMode, string> = { project: 'Project', originator: 'Originator', none: 'No grouping' }

export type RangePreset = '7d' | '30d' | '3m'
export const RANGE_DAYS: Record<RangePreset, number> = { '7d': 7, '30d': 30, '3m': 90 }
export const RANGE_PRESETS: RangePreset[] = ['7d', '30d', '3m']

export type Aggregation = 'daily' | 'weekly' | 'monthly' | 'yearly'

export const TOKEN_GROUP_MODE_KEY = 'quorvane.desktop.sessions-chart-group-mode'
export const SENTIMENT_GROUP_MODE_KEY = 'quorvane.desktop.sessions-sentiment-group-mode'

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
const DAY_MS = 86_400_000

export function isGroupMode(value: unknown): value is GroupMode {
  return typeof value === 'string' && (GROUP_MODES as string[]).includes(value)
}

export function readGroupMode(key: string, fallback: GroupMode): GroupMode {
  try {
    const stored = localStorage.getItem(key)
    return isGroupMode(stored) ? stored : fallback
  } catch {
    return fallback
  }
}

export function writeGroupMode(key: string, mode: GroupMode) {
  try {
    localStorage.setItem(key, mode)
  } catch {
    // The preference is a convenience; the chart works without it.
  }
}

/** The local date of a year-month-day text. */
export function parseDateText(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text)
  if (!m) return null
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return Number.isNaN(d.getTime()) ? null : d
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate())
const endOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999)
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n)

export function dailyLabel(dateText: string): string {
  const [, month, day] = dateText.split('-')
  return `${MONTHS[Number(month) - 1]} ${Number(day)}`
}

export function monthlyLabel(dateText: string, previousYear: number | null): string {
  const [year, month] = dateText.split('-')
  const name = MONTHS[Number(month) - 1]!
  return previousYear !== null && previousYear !== Number(year) ? `${name} ${year!.slice(2)}` : name
}

// As sRGB: the chart's canvas parses colours itself and, given OKLCH, cannot lighten the hovered
// bar, which then vanishes under the axis shadow.
export function seriesColor(n: number): string {
  const lightness = n % 2 === 0 ? 0.58 : 0.7
  return oklchToHex(lightness, 0.17, (n * 137.508) % 360)
}

/** Days from start to end inclusive, both read as UTC midnights. */
export function inclusiveDays(start: string, end: string): number {
  return Math.round((Date.parse(`${end}T00:00:00Z`) - Date.parse(`${start}T00:00:00Z`)) / DAY_MS) + 1
}

export function customButtonLabel(range: { start: string; end: string } | null): string {
  if (!range) return 'Custom'
  const n = inclusiveDays(range.start, range.end)
  if (n <= 30) return `${n}d`
  if (n <= 365) return `${Math.round(n / 30)}m`
  return `${Math.round(n / 365)}y`
}

function emptyBucket(dateKey: string, label: string, start: Date, end: Date): TokenUsageBucket {
  return {
    dateKey, label, startAt: start.toISOString(), endAt: end.toISOString(),
    totalTokens: 0, sessionCount: 0, projects: [], originators: [],
  }
}

/** What the card draws before the first snapshot: empty days ending today. */
export function placeholderRange(days: number, now = new Date()): TokenUsageRange {
  const today = startOfDay(now)
  const buckets = Array.from({ length: days }, (_, i) => {
    const day = addDays(today, i - (days - 1))
    const key = dateKey(day)
    return emptyBucket(key, dailyLabel(key), day, endOfDay(day))
  })
  return {
    range: `${days}d`, aggregation: 'daily', totalTokens: 0, sessionCount: 0, buckets, projects: [], originators: [],
    startDate: buckets[0]!.dateKey, endDate: buckets[buckets.length - 1]!.dateKey,
  }
}

// Projects and originators are named by their own member: "projectName" or "originator".
type NameKey = 'projectName' | 'originator'
type DayValue<K extends NameKey> = Record<K, string> & { tokens: number; sessionCount: number }

function mergeEntries<K extends NameKey>(lists: DayValue<K>[][], key: K): DayValue<K>[] {
  const byName = new Map<string, DayValue<K>>()
  for (const list of lists) {
    for (const e of list) {
      const held = byName.get(e[key])
      if (held) {
        held.tokens += Number(e.tokens) || 0
        held.sessionCount += Number(e.sessionCount) || 0
      } else byName.set(e[key], { ...e, tokens: Number(e.tokens) || 0, sessionCount: Number(e.sessionCount) || 0 })
    }
  }
  return [...byName.values()].sort((a, b) => b.tokens - a.tokens)
}

function rebuildSeries<K extends NameKey>(buckets: TokenUsageBucket[], pick: (b: TokenUsageBucket) => DayValue<K>[], key: K) {
  const names: string[] = []
  for (const b of buckets) for (const e of pick(b)) if (!names.includes(e[key])) names.push(e[key])
  return names
    .map((name) => {
      const values = buckets.map((b) => Number(pick(b).find((e) => e[key] === name)?.tokens) || 0)
      return { [key]: name, values, totalTokens: values.reduce((a, v) => a + v, 0) } as Record<K, string> & { values: number[]; totalTokens: number }
    })
    .sort((a, b) => b.totalTokens - a.totalTokens)
}

/** A custom range cut from the "all" range, regrouped by month or year when it is long. */
export function customTokenRange(all: TokenUsageRange | undefined, start: string, end: string, now = new Date()): TokenUsageRange {
  const source = all ?? placeholderRange(7, now)
  const n = inclusiveDays(start, end)
  const aggregation: Aggregation = n <= 30 ? 'daily' : n <= 365 ? 'monthly' : 'yearly'
  const inRange = source.buckets.filter((b) => b.dateKey >= start && b.dateKey <= end)
  let buckets: TokenUsageBucket[]
  if (aggregation === 'daily') {
    buckets = inRange.map((b) => ({ ...b, label: dailyLabel(b.dateKey) }))
  } else {
    const keyLength = aggregation === 'monthly' ? 7 : 4
    const groups = new Map<string, TokenUsageBucket[]>()
    for (const b of inRange) {
      const key = b.dateKey.slice(0, keyLength)
      groups.set(key, [...(groups.get(key) ?? []), b])
    }
    let previousYear: number | null = null
    buckets = [...groups.keys()].sort().map((key) => {
      const members = groups.get(key)!
      const year = Number(key.slice(0, 4))
      const first = aggregation === 'monthly' ? new Date(year, Number(key.slice(5, 7)) - 1, 1) : new Date(year, 0, 1)
      const last = aggregation === 'monthly' ? new Date(year, Number(key.slice(5, 7)), 0) : new Date(year, 11, 31)
      const firstDay = dateKey(first)
      const label = aggregation === 'monthly' ? monthlyLabel(firstDay, previousYear) : String(year)
      previousYear = year
      return {
        ...emptyBucket(firstDay, label, first, endOfDay(last)),
        totalTokens: members.reduce((a, b) => a + (Number(b.totalTokens) || 0), 0),
        sessionCount: members.reduce((a, b) => a + (Number(b.sessionCount) || 0), 0),
        projects: mergeEntries(members.map((b) => b.projects ?? []), 'projectName'),
        originators: mergeEntries(members.map((b) => b.originators ?? []), 'originator'),
      }
    })
  }
  return {
    range: `custom-${start}-${end}`,
    aggregation,
    totalTokens: buckets.reduce((a, b) => a + b.totalTokens, 0),
    sessionCount: buckets.reduce((a, b) => a + b.sessionCount, 0),
    buckets,
    projects: rebuildSeries(buckets, (b) => b.projects ?? [], 'projectName'),
    originators: rebuildSeries(buckets, (b) => b.originators ?? [], 'originator'),
    startDate: start,
    endDate: end,
  }
}

/** The part of a bucket's date key that a day filter compares. */
export function filterKey(dateKey: string, aggregation: string): string {
  if (aggregation === 'monthly') return dateKey.slice(0, 7)
  if (aggregation === 'yearly') return dateKey.slice(0, 4)
  return dateKey
}

/** Group modes a snapshot offers, in the fixed order; all three when it names none we know. */
export function offeredGroupModes(supported: unknown): GroupMode[] {
  const list = Array.isArray(supported) ? supported : []
  const known = GROUP_MODES.filter((m) => list.includes(m))
  return known.length ? known : [...GROUP_MODES]
}

// --- sentiment ---

export interface Vote {
  sentiment: 'positive' | 'negative'
  at: number | null
  project: string
  originator: string
}

export function collectVotes(sessions: SessionBrowserItem[]): Vote[] {
  const votes: Vote[] = []
  for (const s of sessions) {
    const sentiment = s.sentimentVote?.sentiment
    if (sentiment !== 'positive' && sentiment !== 'negative') continue
    const at = [s.startedAt, s.updatedAt, s.importedAt].map((t) => Date.parse(String(t ?? ''))).find((t) => Number.isFinite(t))
    votes.push({
      sentiment,
      at: at ?? null,
      project: s.projectName || 'Unknown project',
      originator: originatorLabel(s.originator),
    })
  }
  return votes
}

export interface SentimentBucket {
  key: string
  label: string
  start: number
  end: number
  positive: number
  negative: number
  total: number
  ratio: number
  score: number
  groups: Record<string, { positive: number; negative: number }>
}

export interface SentimentSeriesGroup {
  key: string
  label: string
  color: string
  total: number
}

export interface SentimentChartData {
  aggregation: Aggregation
  start: number
  end: number
  buckets: SentimentBucket[]
  groups: SentimentSeriesGroup[]
}

export function sentimentAggregation(days: number): Aggregation {
  const d = Math.max(1, days)
  if (d <= 35) return 'daily'
  if (d <= 180) return 'weekly'
  if (d <= 730) return 'monthly'
  return 'yearly'
}

function weekLabel(monday: Date, sunday: Date): string {
  const a = MONTHS[monday.getMonth()]!
  const b = MONTHS[sunday.getMonth()]!
  return monday.getMonth() === sunday.getMonth()
    ? `${a} ${monday.getDate()}-${sunday.getDate()}`
    : `${a} ${monday.getDate()} - ${b} ${sunday.getDate()}`
}

function sentimentBuckets(aggregation: Aggregation, start: Date, end: Date): Omit<SentimentBucket, 'positive' | 'negative' | 'total' | 'ratio' | 'score' | 'groups'>[] {
  const out: { key: string; label: string; start: number; end: number }[] = []
  if (aggregation === 'daily') {
    for (let d = startOfDay(start); d <= end; d = addDays(d, 1)) {
      const key = dateKey(d)
      out.push({ key, label: dailyLabel(key), start: d.getTime(), end: endOfDay(d).getTime() })
    }
  } else if (aggregation === 'weekly') {
    const first = startOfDay(start)
    let monday = addDays(first, -((first.getDay() + 6) % 7))
    for (; monday <= end; monday = addDays(monday, 7)) {
      const sunday = addDays(monday, 6)
      out.push({ key: dateKey(monday), label: weekLabel(monday, sunday), start: monday.getTime(), end: endOfDay(sunday).getTime() })
    }
  } else if (aggregation === 'monthly') {
    let previousYear: number | null = null
    for (let m = new Date(start.getFullYear(), start.getMonth(), 1); m <= end; m = new Date(m.getFullYear(), m.getMonth() + 1, 1)) {
      const key = dateKey(m, 'month')
      out.push({
        key, label: monthlyLabel(`${key}-01`, previousYear), start: m.getTime(),
        end: endOfDay(new Date(m.getFullYear(), m.getMonth() + 1, 0)).getTime(),
      })
      previousYear = m.getFullYear()
    }
  } else {
    for (let y = start.getFullYear(); y <= end.getFullYear(); y++) {
      out.push({ key: String(y), label: String(y), start: new Date(y, 0, 1).getTime(), end: endOfDay(new Date(y, 11, 31)).getTime() })
    }
  }
  return out
}

export const OTHER_GROUP_KEY = '__other__'

export function buildSentimentChart(
  votes: Vote[],
  options: { preset: RangePreset; custom: { start: string; end: string } | null; groupMode: GroupMode; now?: Date },
): SentimentChartData {
  const now = options.now ?? new Date()
  let start: Date
  let end: Date
  let days: number
  const customStart = options.custom ? parseDateText(options.custom.start) : null
  const customEnd = options.custom ? parseDateText(options.custom.end) : null
  if (customStart && customEnd && customStart <= customEnd) {
    start = startOfDay(customStart)
    end = endOfDay(customEnd)
    days = inclusiveDays(options.custom!.start, options.custom!.end)
  } else {
    const latest = votes.reduce<number | null>((m, v) => (v.at !== null && (m === null || v.at > m) ? v.at : m), null)
    days = RANGE_DAYS[options.preset]
    end = endOfDay(latest === null ? now : new Date(latest))
    start = startOfDay(addDays(end, -(days - 1)))
  }
  const aggregation = sentimentAggregation(days)
  const buckets: SentimentBucket[] = sentimentBuckets(aggregation, start, end).map((b) => ({
    ...b, positive: 0, negative: 0, total: 0, ratio: 0, score: 0, groups: {},
  }))
  const groupOf = (v: Vote) => (options.groupMode === 'project' ? v.project : v.originator)
  const totals = new Map<string, number>()
  for (const v of votes) {
    if (v.at === null || v.at < start.getTime() || v.at > end.getTime()) continue
    const bucket = buckets.find((b) => v.at! >= b.start && v.at! <= b.end)
    if (!bucket) continue
    bucket[v.sentiment] += 1
    if (options.groupMode !== 'none') {
      const g = groupOf(v)
      const counts = (bucket.groups[g] ??= { positive: 0, negative: 0 })
      counts[v.sentiment] += 1
      totals.set(g, (totals.get(g) ?? 0) + 1)
    }
  }
  const ranked = [...totals.entries()].sort((a, b) => b[1] - a[1])
  const groups: SentimentSeriesGroup[] = ranked.slice(0, 5).map(([label, total], i) => ({ key: label, label, color: seriesColor(i), total }))
  const rest = ranked.slice(5)
  if (rest.length) {
    const merged = new Set(rest.map(([label]) => label))
    groups.push({ key: OTHER_GROUP_KEY, label: 'Other', color: seriesColor(5), total: rest.reduce((a, [, n]) => a + n, 0) })
    for (const b of buckets) {
      const other = { positive: 0, negative: 0 }
      for (const label of merged) {
        const c = b.groups[label]
        if (!c) continue
        other.positive += c.positive
        other.negative += c.negative
        delete b.groups[label]
      }
      if (other.positive || other.negative) b.groups[OTHER_GROUP_KEY] = other
    }
  }
  for (const b of buckets) {
    b.total = b.positive + b.negative
    b.ratio = b.total ? b.positive / b.total : 0
    b.score = b.total ? (b.positive - b.negative) / b.total : 0
  }
  return { aggregation, start: start.getTime(), end: end.getTime(), buckets, groups }
}

/** Theme colours of the charts, read from the page's custom properties. */
export function chartTheme(root: Element | null = typeof document === 'undefined' ? null : document.documentElement) {
  const style = root ? getComputedStyle(root) : null
  const read = (name: string, fallback: string) => style?.getPropertyValue(name).trim() || fallback
  return {
    card: read('--card', '#f5f7fa'),
    border: read('--border', '#d9e0ea'),
    foreground: read('--foreground', '#263548'),
    muted: read('--muted-foreground', '#5c7086'),
    primary: read('--primary', '#4b6078'),
    // Series colours: the design tokens' strong accents.
    positive: read('--accent-success-strong', '#10b981'),
    negative: read('--accent-danger-strong', '#dc2626'),
    warning: read('--accent-warning-strong', '#f59e0b'),
    info: read('--accent-info-strong', '#0ea5e9'),
    axisShadow: 'rgba(74, 94, 118, 0.08)',
  }
}

type Theme = ReturnType<typeof chartTheme>

/** The colour square a tooltip line starts with. */
export function tooltipMarker(color: string): string {
  return `<span style="display:inline-block;width:8px;height:8px;border-radius:2px;margin-right:6px;background:${color}"></span>`
}

/** What both charts' axis tooltips and category axes share. */
export function axisChartBase(theme: Theme, labels: string[]) {
  return {
    animationDuration: 220,
    animationDurationUpdate: 180,
    tooltip: {
      trigger: 'axis' as const,
      axisPointer: { type: 'shadow' as const, shadowStyle: { color: theme.axisShadow } },
      backgroundColor: theme.card,
      borderColor: theme.border,
      textStyle: { color: theme.foreground },
    },
    xAxis: {
      type: 'category' as const,
      data: labels,
      axisLabel: { fontSize: 11, color: theme.muted },
      axisLine: { lineStyle: { color: theme.border } },
      axisTick: { show: false },
    },
  }
}
