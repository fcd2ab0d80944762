// Figures of the overview cards, kept apart from the templates so the
// arithmetic (percentages, floors, correlations) can be checked on its own.
import type { AnalysisRecord, SessionDetail, SessionDetailSnapshot, SessionTelemetryEvent } from '@/client/records'
import { formatDuration, sourceLabel } from '@/lib/format'

export type Sentiment = 'positive' | 'negative'

const percent = (part: number, whole: number) => (whole > 0 ? Math.round((part / whole) * 100) : 0)

/**
 * Window pressure is the largest single request against the window; a session's
 * summed tokens exceed the window in any long session, so the total is only the
 * fallback for sessions captured before the peak was recorded.
 */
export function windowUsagePercent(
  session: Pick<SessionDetail, 'totalTokens' | 'contextWindow'> & Partial<Pick<SessionDetail, 'peakContextTokens'>>,
): number {
  const window = Number(session.contextWindow) || 0
  if (window <= 0) return 0
  const peak = Number(session.peakContextTokens) || 0
  const used = peak > 0 ? peak : Number(session.totalTokens) || 0
  return Math.min(100, percent(used, window))
}

export function cachedSharePercent(session: Pick<SessionDetail, 'cachedInputTokens' | 'totalInputTokens'>): number {
  return percent(Number(session.cachedInputTokens) || 0, Number(session.totalInputTokens) || 0)
}

/** A bar's width in percent of the total; a non-empty share never drops below 2 % so it stays visible. */
export function tokenBarWidth(tokens: number, total: number): number {
  if (total <= 0) return 0
  const share = (tokens / total) * 100
  return tokens > 0 ? Math.max(2, share) : 0
}

export function effectiveSentiment(snapshot: Pick<SessionDetailSnapshot, 'sentimentVote' | 'sentimentAnalysis'>): Sentiment | null {
  const vote = snapshot.sentimentVote?.sentiment
  if (vote === 'positive' || vote === 'negative') return vote
  const predicted = snapshot.sentimentAnalysis?.predictedSentiment
  return predicted === 'positive' || predicted === 'negative' ? predicted : null
}

export function sentimentBadgeLabel(sentiment: Sentiment | null): 'Positive' | 'Negative' | 'Unrated' {
  return sentiment === 'positive' ? 'Positive' : sentiment === 'negative' ? 'Negative' : 'Unrated'
}

export function sentimentCorrelation(sentiment: Sentiment | null, analyses: AnalysisRecord[]): string {
  const finding = analyses[0]?.findings?.[0]
  if (!finding) {
    return `Current session sentiment is ${sentimentBadgeLabel(sentiment).toLowerCase()}; run analysis to correlate sentiment with technical findings.`
  }
  const rule = finding.rule_id
  const category = finding.category
  if (sentiment === 'negative') {
    return `Negative sentiment aligns with ${rule} (${category}). Prioritize this issue before secondary optimizations.`
  }
  if (sentiment === 'positive') {
    return `Positive sentiment indicates current fixes are working; keep ${rule} under control to preserve this outcome.`
  }
  return `No directional sentiment with ${rule} indicates technical debt may not be visible yet. Address it proactively.`
}

/** Telemetry durations arrive in milliseconds; none reads as no time spent. */
export function formatTelemetryDuration(ms: number | null | undefined): string {
  const n = Number(ms)
  return formatDuration(ms === null || ms === undefined || !Number.isFinite(n) || n <= 0 ? 0 : n)
}

const wholeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 })
const twoDecimals = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 })

export function formatMetricValue(value: number, unit: string | null | undefined): string {
  const text = Math.abs(value) >= 100 ? wholeNumber.format(Math.round(value)) : twoDecimals.format(value)
  return unit ? `${text} ${unit}` : text
}

export function telemetryDetailLine(event: SessionTelemetryEvent): string {
  const parts: string[] = [event.signalType]
  if (event.toolName) parts.push(event.toolName)
  if (event.mcpServer) parts.push(`MCP ${event.mcpServer}`)
  if (event.decision) parts.push(`decision ${event.decision}`)
  if (event.metricValue !== null && event.metricValue !== undefined) {
    parts.push(formatMetricValue(event.metricValue, event.metricUnit))
  } else if ((event.durationMs ?? 0) > 0) {
    parts.push(`${wholeNumber.format(Math.round(event.durationMs!))} ms`)
  }
  return parts.join(' · ')
}

export function telemetryLastEventCaption(models: string[], sources: string[]): string {
  const model = models.length ? models.join(', ') : 'unknown model'
  const source = sources.length ? sources.map(sourceLabel).join(', ') : 'unknown source'
  return `${model} · ${source}`
}

/** Badge variant of a finding's severity: anything not low or medium reads as high. */
export function severityVariant(severity: string): 'success' | 'warning' | 'destructive' {
  return severity === 'low' ? 'success' : severity === 'medium' ? 'warning' : 'destructive'
}
