// Value texts of the session browser's columns.
export { formatDuration } from '@/lib/format'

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
