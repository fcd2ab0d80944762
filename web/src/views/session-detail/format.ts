// Display rules of the session detail screen. The header and overview share
// the dashboard's rules; the conversation tab has its own size form (two
// decimals in MB). Durations everywhere take the one form of '@/lib/format'.
export { countOf, formatDuration } from '@/lib/format'

const KB = 1024
const MB = KB * 1024
const GB = MB * 1024

export function formatDateTime(value: string | null | undefined): string {
  if (!value) return 'Not available'
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString()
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

export function sourceLabel(source: string | null | undefined): string {
  const key = normalized(source)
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

export function originatorLabel(originator: string | null | undefined): string {
  const key = normalized(originator)
  if (!key) return 'unknown'
  return ORIGINATOR_LABELS[key] ?? String(originator)
}

// --- conversation tab ---

export function formatByteSize(bytes: number | null | undefined): string {
  const n = Number(bytes) || 0
  if (n < KB) return `${n} B`
  if (n < MB) return `${(n / KB).toFixed(1)} KB`
  return `${(n / MB).toFixed(2)} MB`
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

export function formatConversationTime(value: string | null | undefined): string {
  if (!value) return '—'
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString()
}
