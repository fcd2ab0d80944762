// The display formats shared by the dashboard, the session screens and settings.
import { formatDuration } from '@/components/common'

/** Every duration on every screen, given in milliseconds (see the design system's form). */
export { formatDuration }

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
