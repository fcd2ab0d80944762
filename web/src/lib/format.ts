// The display formats shared by the dashboard, the session screens and settings.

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

export function formatCount(value: unknown): string {
  return COUNT.format(Number(value) || 0)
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

/** Display name of a session's originator, as the session screens show it. */
export function originatorLabel(originator: unknown): string {
  const raw = typeof originator === 'string' ? originator : ''
  const key = raw.trim().toLowerCase()
  if (key === 'codex desktop') return 'Codex Desktop'
  if (key === 'codex_cli_rs' || key === 'cli') return 'Codex CLI'
  if (key === 'codex_sdk_ts' || key === 'sdk') return 'Codex SDK'
  return key === '' ? 'unknown' : raw
}
