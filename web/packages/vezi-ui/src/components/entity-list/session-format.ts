// Value texts of the session browser's columns.

// Formatting a date is the costly part of sorting and rendering long lists, and
// the same stored times come back on every sort and scroll: each is formatted once.
let dateFormat: Intl.DateTimeFormat | null = null
const dateTexts = new Map<string, string>()
const DATE_CACHE_LIMIT = 50_000

export function sessionDateText(value: unknown): string {
  if (value === null || value === undefined || value === '') return 'Not available'
  const key = String(value)
  const cached = dateTexts.get(key)
  if (cached !== undefined) return cached
  const t = Date.parse(key)
  dateFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'medium' })
  const text = Number.isFinite(t) ? dateFormat.format(t) : key
  if (dateTexts.size >= DATE_CACHE_LIMIT) dateTexts.clear()
  dateTexts.set(key, text)
  return text
}

const countFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 })
/** A count with the locale's digit grouping ("12,480"). */
export function sessionCountText(value: unknown): string {
  return countFormat.format(Number(value) || 0)
}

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


export function sessionSizeText(bytes: unknown): string {
  const b = Number(bytes) || 0
  if (b < 1024) return `${b} B`
  const units = ['KB', 'MB', 'GB']
  let value = b / 1024
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${units[unit]}`
}
