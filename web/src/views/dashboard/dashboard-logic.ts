// What the dashboard derives from its snapshot: the sessions worth analysing, the
// findings feed, the project breakdown and the header's token sparkline.
import { HEAVY_SESSION_TOKENS } from '@/views/sessions/list/session-columns'
export { hasUsageData } from '@/lib/usage-data'
import type { AnalysisFinding, DashboardSessionItem, LiveTokenUsagePoint, Recommendation, SessionCaptureProgress } from '@/client/records'
import { formatCount } from '@/lib/format'
import { hasUsageData } from '@/lib/usage-data'

export const DISMISSED_RECOMMENDATIONS_KEY = 'quorvane.desktop.dashboard.dismissed-recommendations'

export type DismissedMap = Record<string, string | null>

export interface RecommendedSession {
  sessionId: string
  title: string
  projectName: string
  cwd: string
  updatedAt: string | null
  totalTokens: number
  toolCalls: number
  durationSeconds: number
  durationMs: number
  score: number
  reasons: string[]
  tokenIntensity: number
  toolIntensity: number
}

export interface FindingItem {
  id: string
  title: string
  category: string
  severity: string
  confidence: string | null
  evidence: string
  fix: string
}

const num = (v: unknown) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}
const mean = (values: number[]) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0)
const ratio = (value: number, base: number) => (base === 0 ? 0 : value / base)

/** The members of a recent session that the recommendations read. */
export type RecentSession = Pick<
  DashboardSessionItem,
  'id' | 'title' | 'projectName' | 'cwd' | 'updatedAt' | 'totalTokens' | 'toolCalls' | 'overallDurationSeconds' | 'hasAnalysis'
> & Partial<Pick<DashboardSessionItem, 'overallDurationMs'>>

// A flag names a number, so the number must be what the flag says, not only above the mean of
// a handful of small recent sessions: heavy as the session list counts heavy, dozens of calls,
// and a session that ran for a good while.
const MANY_TOOL_CALLS = 50
const LONG_DURATION_SECONDS = 20 * 60


export function recommendSessions(recent: RecentSession[], dismissed: DismissedMap): RecommendedSession[] {
  if (!recent.length) return []
  const duration = (s: RecentSession) => Math.max(num(s.overallDurationSeconds), 0)
  const toolRate = (s: RecentSession) => num(s.toolCalls) / Math.max(duration(s), 60)
  const meanTokens = mean(recent.map((s) => num(s.totalTokens)))
  const meanDuration = mean(recent.map(duration))
  const meanToolRate = mean(recent.map(toolRate))
  const topCount = Math.max(1, Math.ceil(0.2 * recent.length))
  const topTokenIds = new Set(
    [...recent].sort((a, b) => num(b.totalTokens) - num(a.totalTokens)).slice(0, topCount).map((s) => s.id),
  )
  const isDismissed = (s: RecentSession) =>
    Object.prototype.hasOwnProperty.call(dismissed, s.id) && dismissed[s.id] === (s.updatedAt ?? null)

  const kept = recent
    .filter((s) => !s.hasAnalysis && !isDismissed(s))
    .map((s) => {
      const d = duration(s)
      const tokenRatio = ratio(num(s.totalTokens), meanTokens)
      const toolRatio = ratio(toolRate(s), meanToolRate)
      const durationRatio = ratio(d, meanDuration)
      const reasons: string[] = []
      if (tokenRatio >= 1.5 && topTokenIds.has(s.id) && num(s.totalTokens) >= HEAVY_SESSION_TOKENS) reasons.push('High token usage')
      if (toolRatio >= 1.5 && num(s.toolCalls) >= MANY_TOOL_CALLS) reasons.push('Many tool calls')
      if (durationRatio >= 1.5 && d >= LONG_DURATION_SECONDS) reasons.push('Long duration')
      return {
        session: s,
        rate: toolRate(s),
        score: (0.4 * tokenRatio + 0.35 * toolRatio + 0.25 * durationRatio) * 1.5,
        reasons,
        d,
      }
    })
    .filter((c) => c.reasons.length > 0)
    .sort((a, b) => b.score - a.score)

  const maxTokens = Math.max(0, ...kept.map((c) => num(c.session.totalTokens)))
  const maxRate = Math.max(0, ...kept.map((c) => c.rate))
  return kept.map((c) => ({
    sessionId: String(c.session.id),
    title: String(c.session.title ?? ''),
    projectName: String(c.session.projectName ?? ''),
    cwd: String(c.session.cwd ?? ''),
    updatedAt: c.session.updatedAt ?? null,
    totalTokens: num(c.session.totalTokens),
    toolCalls: num(c.session.toolCalls),
    durationSeconds: c.d,
    durationMs: c.session.overallDurationMs ?? c.d * 1000,
    score: c.score,
    reasons: c.reasons,
    tokenIntensity: maxTokens === 0 ? 0 : Math.round((num(c.session.totalTokens) / maxTokens) * 100),
    toolIntensity: maxRate === 0 ? 0 : Math.round((c.rate / maxRate) * 100),
  }))
}

export function readDismissed(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): DismissedMap {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(DISMISSED_RECOMMENDATIONS_KEY) ?? '{}')
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
    const out: DismissedMap = {}
    for (const [id, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (typeof value === 'string' || value === null) out[id] = value
    }
    return out
  } catch {
    return {}
  }
}

export function writeDismissed(map: DismissedMap, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(DISMISSED_RECOMMENDATIONS_KEY, JSON.stringify(map))
  } catch (err) {
    console.warn('[dashboard] could not store the dismissed recommendations', err)
  }
}

/** Keeps only the dismissals of sessions still listed with the same activity stamp. */
export function pruneDismissed(
  map: DismissedMap,
  recent: Pick<DashboardSessionItem, 'id' | 'updatedAt'>[],
): { map: DismissedMap; changed: boolean } {
  const current = new Map(recent.map((s) => [String(s.id), s.updatedAt ?? null]))
  const next: DismissedMap = {}
  for (const [id, stamp] of Object.entries(map)) if (current.has(id) && current.get(id) === stamp) next[id] = stamp
  return { map: next, changed: Object.keys(next).length !== Object.keys(map).length }
}

/** An analysis as the findings feed reads it: its findings, else its recommendations. */
export interface FindingSource {
  findings?: Partial<AnalysisFinding>[]
  recommendations?: Partial<Recommendation>[]
}

export function findingItems(analysis: FindingSource | null | undefined): FindingItem[] {
  if (!analysis) return []
  const findings = Array.isArray(analysis.findings) ? analysis.findings : []
  if (findings.length) {
    return findings.map((f) => ({
      id: String(f.rule_id ?? ''),
      title: String(f.title ?? ''),
      category: String(f.category ?? ''),
      severity: String(f.severity ?? ''),
      confidence: f.confidence ?? null,
      evidence: String(f.evidence_summary ?? ''),
      fix: String(f.recommendation_text ?? ''),
    }))
  }
  const recommendations = Array.isArray(analysis.recommendations) ? analysis.recommendations : []
  return recommendations.map((r, i) => ({
    id: `rec-${i}`,
    title: String(r.title ?? ''),
    category: String(r.category ?? ''),
    severity: String(r.severity ?? ''),
    confidence: null,
    evidence: String(r.evidence ?? ''),
    fix: String(r.fix ?? ''),
  }))
}

export interface ProjectGroup {
  projectName: string
  totalTokens: number
  sessionCount: number
  share: number
  /** Whether any of its sessions counted tokens; a project of sessions without reads "no usage data". */
  hasUsage: boolean
}

export function projectBreakdown(recent: Pick<DashboardSessionItem, 'projectName' | 'totalTokens'>[]): ProjectGroup[] {
  const groups = new Map<string, { totalTokens: number; sessionCount: number; hasUsage: boolean }>()
  for (const s of recent) {
    const name = String(s.projectName ?? '')
    const g = groups.get(name) ?? { totalTokens: 0, sessionCount: 0, hasUsage: false }
    g.totalTokens += num(s.totalTokens)
    g.sessionCount += 1
    g.hasUsage ||= hasUsageData(s)
    groups.set(name, g)
  }
  const top = [...groups.entries()]
    .map(([projectName, g]) => ({ projectName, ...g }))
    .sort((a, b) => b.totalTokens - a.totalTokens)
    .slice(0, 5)
  const shown = top.reduce((sum, g) => sum + g.totalTokens, 0)
  return top.map((g) => ({ ...g, share: shown === 0 ? 0 : Math.round((g.totalTokens / shown) * 100) }))
}

/**
 * The breakdown sums only the snapshot's recent sessions, so its subtitle says how many; with none
 * there is nothing to qualify.
 */
export function projectBreakdownSubtitle(recentCount: number): string {
  const base = 'Token usage by working directory'
  if (recentCount === 1) return `${base} across the most recent session`
  return recentCount > 0 ? `${base} across the ${recentCount} most recent sessions` : base
}

export interface Sparkline {
  rate: number
  width: number
  bars: { x: number; height: number }[]
}

export function tokenSparkline(points: Pick<LiveTokenUsagePoint, 'totalTokens'>[]): Sparkline {
  const newestWithTokens = [...points].reverse().find((p) => num(p.totalTokens) > 0)
  const rate = num((newestWithTokens ?? points[points.length - 1])?.totalTokens)
  const peak = Math.max(1, ...points.map((p) => num(p.totalTokens)))
  return {
    rate,
    width: Math.max(6 * points.length - 1, 0),
    bars: points.map((p, i) => {
      const tokens = num(p.totalTokens)
      return { x: 6 * i, height: tokens > 0 ? Math.max(Math.round((tokens / peak) * 28), 2) : 0 }
    }),
  }
}

const CHIP_TONES: Record<string, string> = {}
for (const c of ['search', 'discover', 'read', 'browse', 'orchestrate']) CHIP_TONES[c] = 'sky'
for (const c of ['write', 'package_mgr']) CHIP_TONES[c] = 'emerald'
for (const c of ['build', 'execute', 'external-act', 'test']) CHIP_TONES[c] = 'amber'

export function commandChipTone(category: unknown): 'sky' | 'emerald' | 'amber' | 'grey' {
  return (CHIP_TONES[String(category)] as 'sky' | 'emerald' | 'amber' | undefined) ?? 'grey'
}

export function severityTone(severity: string): 'success' | 'warning' | 'danger' {
  if (severity === 'low') return 'success'
  if (severity === 'medium') return 'warning'
  return 'danger'
}

/** The waiting dashboard's line: while start-up captures the Codex home, how many files it went through. */
export function dashboardLoadingLine(progress: SessionCaptureProgress | null | undefined): string {
  if (!progress || progress.total === 0) return 'Loading dashboard data…'
  const read = `${formatCount(progress.done)} of ${formatCount(progress.total)} session files`
  return progress.done < progress.total ? `Reading Codex sessions: ${read}…` : `Read ${read}; loading dashboard data…`
}
