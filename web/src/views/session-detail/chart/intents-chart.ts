// Rows, order, formats and the chart option of the "Top tool intents" chart.
import type { ChartOption } from '@/components/charts/echarts'
import type { CommandAggregate, ToolAggregate } from '@/client/records'

export type IntentView = 'intent' | 'wrapper' | 'category'
export type IntentMetric = 'calls' | 'totalTime' | 'avgSize' | 'totalTokens' | 'avgTokens'

export interface ChartRow {
  label: string
  callCount: number
  totalDurationMs: number
  avgDurationMs: number
  totalOutputBytes: number
  avgOutputBytes: number
  totalOutputTokens: number
  avgOutputTokens: number
  callsWithOutputTokens: number
  callsWithoutOutputTokens: number
  category: string | null
}

export const METRIC_BUTTONS: { value: IntentMetric; label: string }[] = [
  { value: 'calls', label: 'Calls' },
  { value: 'totalTime', label: 'Total Time' },
  { value: 'avgSize', label: 'Avg Size' },
  { value: 'totalTokens', label: 'Total Tokens' },
  { value: 'avgTokens', label: 'Avg Tokens' },
]

const METRIC_NAMES: Record<IntentMetric, string> = {
  calls: 'Calls',
  totalTime: 'Total time',
  avgSize: 'Avg size',
  totalTokens: 'Total output tokens',
  avgTokens: 'Avg output tokens',
}

const num = (v: number | null | undefined) => Number(v) || 0

export function rowsFromTools(tools: ToolAggregate[]): ChartRow[] {
  return tools.map((t) => ({
    label: t.toolName,
    callCount: num(t.calls),
    totalDurationMs: 0,
    avgDurationMs: 0,
    totalOutputBytes: num(t.outputBytes),
    avgOutputBytes: t.calls > 0 ? num(t.outputBytes) / t.calls : 0,
    totalOutputTokens: 0,
    avgOutputTokens: 0,
    callsWithOutputTokens: 0,
    callsWithoutOutputTokens: num(t.calls),
    category: null,
  }))
}

export function rowsFromCommands(list: CommandAggregate[]): ChartRow[] {
  return list.map((c) => ({
    label: c.command,
    callCount: num(c.callCount),
    totalDurationMs: num(c.totalDurationMs),
    avgDurationMs: num(c.avgDurationMs),
    totalOutputBytes: num(c.totalOutputBytes),
    avgOutputBytes: num(c.avgOutputBytes),
    totalOutputTokens: num(c.totalOutputTokens),
    avgOutputTokens: num(c.avgOutputTokens),
    callsWithOutputTokens: num(c.callsWithOutputTokens),
    callsWithoutOutputTokens: num(c.callsWithoutOutputTokens),
    category: c.category || null,
  }))
}

// The measure the chart opens on: output tokens, unless no call has any (a session captured
// without telemetry), then the first measure that has data.
const OPENING_METRICS: IntentMetric[] = ['totalTokens', 'totalTime', 'avgSize', 'calls']

export function openingMetric(rows: ChartRow[]): IntentMetric {
  return OPENING_METRICS.find((m) => rows.some((row) => measuredValue(row, 'intent', m) > 0)) ?? 'totalTokens'
}

export function measuredValue(row: ChartRow, view: IntentView, metric: IntentMetric): number {
  if (view !== 'intent') return row.totalOutputBytes
  switch (metric) {
    case 'calls':
      return row.callCount
    case 'totalTime':
      return row.totalDurationMs
    case 'avgSize':
      return row.avgOutputBytes
    case 'totalTokens':
      return row.totalOutputTokens
    case 'avgTokens':
      return row.avgOutputTokens
  }
}

export function metricName(view: IntentView, metric: IntentMetric): string {
  return view === 'intent' ? METRIC_NAMES[metric] : 'Output bytes'
}

export function sortRows(rows: ChartRow[], view: IntentView, metric: IntentMetric): ChartRow[] {
  return [...rows].sort(
    (a, b) =>
      measuredValue(b, view, metric) - measuredValue(a, view, metric) ||
      b.callCount - a.callCount ||
      a.label.localeCompare(b.label),
  )
}

export function chartBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1048576).toFixed(1)} MB`
}

export function chartDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`
  return `${(ms / 60000).toFixed(1)} min`
}

const countFormat = new Intl.NumberFormat()
const compactFormat = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 })

export const chartCount = (value: number) => countFormat.format(Math.round(value))
export const chartCompact = (value: number) => compactFormat.format(value)

export function formatMeasured(value: number, view: IntentView, metric: IntentMetric): string {
  if (view !== 'intent') return chartBytes(value)
  if (metric === 'totalTime') return chartDuration(value)
  if (metric === 'avgSize') return chartBytes(value)
  return chartCount(value)
}

export function formatAxis(value: number, view: IntentView, metric: IntentMetric): string {
  if (view !== 'intent') return chartBytes(value)
  if (metric === 'totalTime') return chartDuration(value)
  if (metric === 'avgSize') return chartBytes(value)
  return chartCompact(value)
}

/** Golden-angle hues keep neighbouring bars apart however many there are. */
export function barHue(index: number): { hue: number; chroma: number; lightness: number } {
  return { hue: (index * 137.508) % 360, chroma: 0.15, lightness: index % 2 === 0 ? 0.62 : 0.72 }
}

// The canvas renderer parses colours itself and knows no OKLCH, so the bar
// colours are converted to sRGB here (OKLab matrices, clipped to the gamut).
export function oklchToHex(lightness: number, chroma: number, hueDegrees: number): string {
  const h = (hueDegrees * Math.PI) / 180
  const a = chroma * Math.cos(h)
  const b = chroma * Math.sin(h)
  const l_ = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const m_ = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s_ = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3
  const linear = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ]
  return (
    '#' +
    linear
      .map((c) => {
        const v = c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055
        return Math.round(Math.min(1, Math.max(0, v)) * 255)
          .toString(16)
          .padStart(2, '0')
      })
      .join('')
  )
}

export function barColor(index: number): string {
  const { hue, chroma, lightness } = barHue(index)
  return oklchToHex(lightness, chroma, hue)
}

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)

export function tooltipLines(row: ChartRow, view: IntentView, metric: IntentMetric): string[] {
  const lines = [
    `${formatMeasured(measuredValue(row, view, metric), view, metric)} ${metricName(view, metric).toLowerCase()}`,
    `${chartCount(row.callCount)} calls`,
  ]
  if (row.avgDurationMs > 0) lines.push(`avg ${(row.avgDurationMs / 1000).toFixed(2)}s`)
  if (view === 'intent' && (metric === 'totalTokens' || metric === 'avgTokens')) {
    lines.push(`token coverage: ${chartCount(row.callsWithOutputTokens)} known / ${chartCount(row.callsWithoutOutputTokens)} unknown`)
  }
  if (row.category) lines.push(row.category)
  return lines
}

export interface ChartTheme {
  card: string
  border: string
  foreground: string
  muted: string
}

export const FALLBACK_THEME: ChartTheme = { card: '#f5f7fa', border: '#d9e0ea', foreground: '#263548', muted: '#5c7086' }

export function readChartTheme(el: Element | null): ChartTheme {
  if (!el || typeof getComputedStyle === 'undefined') return FALLBACK_THEME
  const style = getComputedStyle(el)
  const pick = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback
  return {
    card: pick('--card', FALLBACK_THEME.card),
    border: pick('--border', FALLBACK_THEME.border),
    foreground: pick('--foreground', FALLBACK_THEME.foreground),
    muted: pick('--muted-foreground', FALLBACK_THEME.muted),
  }
}

export function buildChartOption(rows: ChartRow[], view: IntentView, metric: IntentMetric, theme: ChartTheme): ChartOption {
  return {
    animationDuration: 220,
    animationDurationUpdate: 220,
    grid: { left: 132, right: 20, top: 12, bottom: 12 },
    tooltip: {
      trigger: 'item',
      backgroundColor: theme.card,
      borderColor: theme.border,
      textStyle: { color: theme.foreground, fontSize: 11 },
      transitionDuration: 0.22,
      formatter: (params: unknown) => {
        const index = (params as { dataIndex?: number }).dataIndex ?? -1
        const row = rows[index]
        if (!row) return ''
        return [`<b>${escapeHtml(row.label)}</b>`, ...tooltipLines(row, view, metric).map(escapeHtml)].join('<br/>')
      },
    },
    xAxis: {
      type: 'value',
      axisLine: { show: false },
      axisTick: { show: false },
      splitLine: { show: true, lineStyle: { color: theme.border } },
      axisLabel: { color: theme.muted, fontSize: 11, formatter: (v: number) => formatAxis(v, view, metric) },
    },
    yAxis: {
      type: 'category',
      inverse: true,
      data: rows.map((r) => r.label),
      axisLine: { show: false },
      axisTick: { show: false },
      axisLabel: { color: theme.foreground, fontSize: 11, width: 120, overflow: 'truncate' },
    },
    series: [
      {
        type: 'bar',
        barWidth: 14,
        barCategoryGap: '24%',
        emphasis: { disabled: true },
        data: rows.map((r, i) => ({
          value: measuredValue(r, view, metric),
          name: r.label,
          itemStyle: { color: barColor(i), borderRadius: [0, 4, 4, 0] },
        })),
        label: {
          show: true,
          position: 'right',
          color: theme.muted,
          fontSize: 11,
          formatter: (p: unknown) => formatMeasured(Number((p as { value?: number }).value) || 0, view, metric),
        },
      },
    ],
  }
}
