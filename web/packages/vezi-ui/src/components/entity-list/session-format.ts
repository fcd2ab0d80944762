// Value texts of the session browser's columns.

export function sessionDateText(value: unknown): string {
  if (value === null || value === undefined || value === '') return 'Not available'
  const t = Date.parse(String(value))
  return Number.isFinite(t) ? new Date(t).toLocaleString() : String(value)
}

export function sessionDurationText(seconds: unknown): string {
  const s = Number(seconds) || 0
  if (s <= 0) return '0m'
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  if (h && m) return `${h}h ${m}m`
  if (h) return `${h}h`
  return `${m}m`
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
