// The display formats of every screen: the dashboard, the session list and detail, settings.
// Counts use the English digit grouping every screen shows with its English nouns, in whole
// numbers; sizes and times have one form each, with the list's short time and the
// conversation's two-decimal size as the named exceptions.

/**
 * The one form every screen gives a duration in milliseconds: "850ms" below a second, "12.6s"
 * below a minute, "2m 5s" below an hour, then "1h 30m"; "—" when there is none.
 */
export function formatDuration(ms: unknown): string {
  if (ms === null || ms === undefined || ms === '') return '\u2014'
  const n = Number(ms)
  if (!Number.isFinite(n)) return '\u2014'
  const t = Math.max(0, n)
  if (t < 1000) return `${Math.round(t)}ms`
  if (t < 59_950) return `${(t / 1000).toFixed(1)}s`
  const seconds = Math.round(t / 1000)
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`
  const minutes = Math.round(t / 60_000)
  const h = Math.floor(minutes / 60)
  const m = minutes % 60
  return m ? `${h}h ${m}m` : `${h}h`
}

const COUNT = new Intl.NumberFormat('en-US')
const COMPACT = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 })

/** "{n} B" below 1 KiB, else one decimal in KB, MB or GB. */
export function formatBytes(value: unknown): string {
  const bytes = Number(value) || 0
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`
}

/** The browser's local date and time of a stamp; "Not available" without one. */
export function formatDateTime(value: unknown): string {
  if (value === null || value === undefined || value === '') return 'Not available'
  const t = Date.parse(String(value))
  return Number.isFinite(t) ? new Date(t).toLocaleString() : String(value)
}

/** A stamp in a conversation: as `formatDateTime`, with a dash where there is none. */
export function formatConversationTime(value: unknown): string {
  return value === null || value === undefined || value === '' ? '\u2014' : formatDateTime(value)
}

// Formatting a date is the costly part of sorting and rendering long lists, and
// the same stored times come back on every sort and scroll: each is formatted once.
let shortDateFormat: Intl.DateTimeFormat | null = null
const shortDateTexts = new Map<string, string>()
const SHORT_DATE_CACHE_LIMIT = 50_000

/** The short date and time of the session list's rows ("12/17/26, 5:23:50 AM"). */
export function formatShortDateTime(value: unknown): string {
  if (value === null || value === undefined || value === '') return 'Not available'
  const key = String(value)
  const cached = shortDateTexts.get(key)
  if (cached !== undefined) return cached
  const t = Date.parse(key)
  shortDateFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'medium' })
  const text = Number.isFinite(t) ? shortDateFormat.format(t) : key
  if (shortDateTexts.size >= SHORT_DATE_CACHE_LIMIT) shortDateTexts.clear()
  shortDateTexts.set(key, text)
  return text
}

/** A whole count with grouped digits: "12,480". */
export function formatCount(value: unknown): string {
  return COUNT.format(Math.round(Number(value) || 0))
}

/** A count with its noun in the right number: "1 session", "2 sessions", "1,204 calls". */
export function countOf(value: unknown, singular: string, plural = `${singular}s`): string {
  const n = Number(value) || 0
  return `${COUNT.format(n)} ${n === 1 ? singular : plural}`
}

export function formatCompact(value: unknown): string {
  return COMPACT.format(Number(value) || 0)
}

/** Escapes text placed into chart tooltips, which the chart library renders as markup. */
export function escapeHtml(value: unknown): string {
  return String(value ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

export function sentimentLabel(sentiment: unknown): string {
  if (sentiment === 'positive') return 'Positive'
  if (sentiment === 'negative') return 'Negative'
  return 'Not voted'
}

/** What each kind of Codex process is here: an app-server is what an editor's extension or a desktop app runs. */
export const CODEX_PROCESS_GROUPS: Readonly<Record<string, string>> = {
  codex_app: 'Codex app-server (editor or desktop)',
  codex_cli: 'Codex CLI',
}

/** The name a group of running processes goes by: the Codex groups in the words above, others as the record says. */
export function runtimeGroupLabel(group: { runtimeType: string; label: string }): string {
  return CODEX_PROCESS_GROUPS[group.runtimeType] ?? group.label
}

const ORIGINATOR_LABELS: Record<string, string> = {
  'codex desktop': 'Codex Desktop',
  codex_cli_rs: 'Codex CLI',
  cli: 'Codex CLI',
  codex_sdk_ts: 'Codex SDK',
  sdk: 'Codex SDK',
}

/** Display name of a session's originator, as the session screens show it. */
export function originatorLabel(originator: unknown): string {
  const raw = typeof originator === 'string' ? originator : ''
  const key = raw.trim().toLowerCase()
  if (!key) return 'unknown'
  return ORIGINATOR_LABELS[key] ?? raw
}

const SOURCE_LABELS: Record<string, string> = {
  cli: 'CLI',
  vscode: 'VS Code',
  desktop: 'Desktop',
  sdk: 'SDK',
  'app-server': 'App Server',
}

// Codex writes some sources as objects: a sub-agent's names the thread that spawned it, which
// the header shows as a link of its own, so the badge only says what kind of session it is.
function structuredSourceLabel(source: string): string | null {
  if (!source.trimStart().startsWith('{')) return null
  let parsed: unknown
  try {
    parsed = JSON.parse(source)
  } catch {
    return null
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null
  const record = parsed as Record<string, unknown>
  if ('subagent' in record) return 'Sub-agent'
  if (typeof record.custom === 'string' && record.custom.trim()) return record.custom.trim()
  if ('internal' in record) return 'Internal'
  return 'Other'
}

/** What kind of client started a session, as its badge says it. */
export function sourceLabel(source: string | null | undefined): string {
  const key = (source ?? '').trim().toLowerCase()
  if (!key) return 'unknown'
  return SOURCE_LABELS[key] ?? structuredSourceLabel(String(source)) ?? String(source)
}

/** "Sub-agent of …" / "Fork of …" for a session another one started; null for the others. */
export function parentLine(session: { parentRelation?: string | null; parentSessionId?: string | null; parentTitle?: string | null }) {
  if (!session.parentSessionId || (session.parentRelation !== 'subagent' && session.parentRelation !== 'fork')) return null
  return {
    prefix: session.parentRelation === 'subagent' ? 'Sub-agent of' : 'Fork of',
    id: session.parentSessionId,
    // Without the parent stored here there is nothing to open: its id stands for it.
    title: session.parentTitle ?? null,
  }
}

/**
 * The header's labelled facts of a session: the models its turns named, the provider its file
 * names (none when the file names none) and the plan its usage reported; a fact not known is left out.
 */
export function sessionRunFacts(session: {
  models?: readonly string[] | null
  modelProvider?: string | null
  modelProviderStated?: boolean | null
  planType?: string | null
}): string[] {
  const facts: string[] = []
  const models = (session.models ?? []).map((m) => m.trim()).filter(Boolean)
  if (models.length) facts.push(`${models.length > 1 ? 'Models' : 'Model'}: ${models.join(', ')}`)
  const provider = (session.modelProvider ?? '').trim()
  if (provider && session.modelProviderStated !== false) facts.push(`Provider: ${provider}`)
  const plan = (session.planType ?? '').trim()
  if (plan) facts.push(`Plan: ${plan}`)
  return facts
}

/** The conversation's size form: as `formatBytes`, with two decimals from a megabyte up. */
export function formatByteSize(bytes: unknown): string {
  const n = Number(bytes) || 0
  if (n < 1024 ** 2) return formatBytes(n)
  return `${(n / 1024 ** 2).toFixed(2)} MB`
}

const CUT_MARKER = '...[truncated]'
const utf8 = new TextEncoder()

/**
 * What the store kept of a tool's output. The store keeps the first 4,096 characters of each
 * output; where it kept less than the call produced, `note` says how much, so a view never
 * offers the stored text as the whole output.
 */
export function storedOutput(output: string | null | undefined, producedBytes: number | null | undefined) {
  const text = output ?? ''
  const kept = text.endsWith(CUT_MARKER) ? text.slice(0, -CUT_MARKER.length) : text
  const keptBytes = utf8.encode(kept).length
  const produced = Math.max(Number(producedBytes) || 0, keptBytes)
  const cut = text.endsWith(CUT_MARKER) || keptBytes < produced
  return {
    cut,
    keptBytes,
    note: cut ? `Stored: the first ${formatByteSize(keptBytes)} of ${formatByteSize(produced)} this call produced.` : null,
  }
}
