// The texts and chart option of the dashboard's usage-limits card.
import type { ChartOption } from '@/components/charts/echarts'
import { chartTheme } from '@/views/sessions/charts/chart-logic'
import type {
  CodexAccountSummary,
  CodexUsageHistoryPoint,
  CodexUsageHistorySnapshot,
  CodexUsageSnapshot,
} from '@/client/records'

/** A window of n minutes as "7d", "5h" or "90m". */
export function shortWindow(n: number): string {
  if (n >= 1440 && n % 1440 === 0) return `${n / 1440}d`
  if (n >= 60 && n % 60 === 0) return `${n / 60}h`
  return `${n}m`
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** "Latest 5h 42% · 7d 12%", or null when the reading has no usable primary window. */
export function latestLine(reading: CodexUsageSnapshot | null | undefined): string | null {
  if (!reading || reading.status !== 'available') return null
  const { primaryUsedPercent: p, primaryWindowMinutes: pw, secondaryUsedPercent: s, secondaryWindowMinutes: sw } = reading
  if (!finite(p) || !finite(pw)) return null
  let line = `Latest ${shortWindow(pw)} ${Math.round(p)}%`
  if (finite(s) && finite(sw)) line += ` · ${shortWindow(sw)} ${Math.round(s)}%`
  return line
}

/** The message that stands in for the chart, or null when the chart is drawn. */
export function historyMessage(
  account: Pick<CodexAccountSummary, 'authMode'> | null,
  reading: CodexUsageSnapshot | null | undefined,
  history: CodexUsageHistorySnapshot | null | undefined,
): string | null {
  if (!account) return 'Sign in with ChatGPT to capture usage limits.'
  if (account.authMode === 'api_key' || reading?.status === 'unsupported' || history?.status === 'unsupported') {
    return 'Usage limits are not available for API key accounts.'
  }
  if (!(history?.points ?? []).some((p) => p.sampleCount > 0)) return 'No usage samples have been recorded for this account yet.'
  return null
}

export function bucketLabel(iso: string): string {
  const t = Date.parse(iso)
  if (!Number.isFinite(t)) return iso
  return new Date(t).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: 'numeric' })
}

const GRID_LINE = 'rgba(148, 163, 184, 0.18)'

/** The usage chart, in the design tokens' colours (`theme`, read from the page by default). */
export function historyChartOption(points: readonly CodexUsageHistoryPoint[], theme = chartTheme()): ChartOption {
  const AXIS_TEXT = theme.muted
  return {
    animationDuration: 180,
    animationDurationUpdate: 140,
    grid: { left: 46, right: 44, top: 34, bottom: 40 },
    legend: { top: 0, textStyle: { color: AXIS_TEXT } },
    tooltip: { trigger: 'axis' },
    xAxis: {
      type: 'category',
      data: points.map((p) => bucketLabel(p.bucketStartAt)),
      axisLabel: { color: AXIS_TEXT },
      axisLine: { lineStyle: { color: GRID_LINE } },
    },
    yAxis: [
      { type: 'value', name: 'Tokens', axisLabel: { color: AXIS_TEXT }, nameTextStyle: { color: AXIS_TEXT }, splitLine: { lineStyle: { color: GRID_LINE } } },
      {
        type: 'value', name: 'Usage %', min: 0, max: 100,
        axisLabel: { color: AXIS_TEXT, formatter: '{value}%' }, nameTextStyle: { color: AXIS_TEXT }, splitLine: { show: false },
      },
    ],
    series: [
      { name: 'Tokens', type: 'bar', yAxisIndex: 0, data: points.map((p) => p.totalTokens), itemStyle: { color: theme.info, borderRadius: [6, 6, 0, 0] } },
      {
        name: 'Primary limit', type: 'line', smooth: true, yAxisIndex: 1, connectNulls: true,
        data: points.map((p) => p.primaryUsedPercentMax), itemStyle: { color: theme.warning }, lineStyle: { color: theme.warning, width: 2 },
      },
      {
        name: 'Secondary limit', type: 'line', smooth: true, yAxisIndex: 1, connectNulls: true,
        data: points.map((p) => p.secondaryUsedPercentMax), itemStyle: { color: theme.positive }, lineStyle: { color: theme.positive, width: 2 },
      },
    ],
  }
}
