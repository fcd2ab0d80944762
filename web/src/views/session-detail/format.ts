// Display rules of the session detail screen. The header and overview share
// the dashboard's rules; the conversation tab has its own duration and size
// forms (milliseconds, two decimals in MB).

const KB = 1024
const MB = KB * 1024
const GB = MB * 1024

export function formatDateTime(value: string | null | undefined): string {
  if (!value) return 'Not available'
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString()
}

/** Whole hours and minutes; seconds are dropped. */
export function formatDurationSeconds(seconds: number | null | undefined): string {
  const s = Number(seconds)
  if (!Number.isFinite(s) || s <= 0) return '0m'
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  if (h === 0) return `${m}m`
  if (m === 0) return `${h}h`
  return `${h}h ${m}m`
}

export function formatBytes(bytes: number | null | undefined): string {
  const n = Number(bytes) || 0
  if (n < KB) return `${n} B`
  if (n < MB) return `${(n / KB).toFixed(1)} KB`
  if (n < GB) return `${(n / MB).toFixed(1)} MB`
  return `${(n / GB).toFixed(1)} GB`
}

const countFormat = new Intl.NumberFormat()

export function formatCount(value: number | null | undefined): string {
  return countFormat.format(Math.round(Number(value) || 0))
}

function normalized(value: string | null | undefined): string {
  return (value ?? '').trim().toLowerCase()
}

const SOURCE_LABELS: Record<string, string> = {
  cli: 'CLI',
  vscode: 'VS Code',
  desktop: 'Desktop',
  sdk: 'SDK',
  'app-server': 'App Server',
}

const ORIGINATOR_LABELS: Record<string, string> = {
  'codex desktop': 'Codex Desktop',
  codex_cli_rs: 'Codex CLI',
  cli: 'Codex CLI',
  codex_sdk_ts: 'Codex SDK',
  sdk: 'Codex SDK',
}

export function sourceLabel(source: string | null | undefined): string {
  const key = normalized(source)
  if (!key) return 'unknown'
  return SOURCE_LABELS[key] ?? String(source)
}

export function originatorLabel(originator: string | null | undefined): string {
  const key = normalized(originator)
  if (!key) return 'unknown'
  return ORIGINATOR_LABELS[key] ?? String(originator)
}

// --- conversation tab ---

export function formatDurationMs(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '—'
  if (ms < 1000) return `${ms}ms`
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`
  const minutes = Math.floor(ms / 60000)
  const seconds = Math.round((ms % 60000) / 1000)
  return `${minutes}m ${seconds}s`
}

export function formatByteSize(bytes: number | null | undefined): string {
  const n = Number(bytes) || 0
  if (n < KB) return `${n} B`
  if (n < MB) return `${(n / KB).toFixed(1)} KB`
  return `${(n / MB).toFixed(2)} MB`
}

export function formatConversationTime(value: string | null | undefined): string {
  if (!value) return '—'
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString()
}
