// The local calendar keys that lists and charts group by: "2026", "2026-04", "2026-04-03".
export type DateKeyUnit = 'day' | 'month' | 'year'

const pad = (n: number) => String(n).padStart(2, '0')

/** The key of the local day, month or year `date` falls in. */
export function dateKey(date: Date, unit: DateKeyUnit = 'day'): string {
  if (unit === 'year') return String(date.getFullYear())
  if (unit === 'month') return `${date.getFullYear()}-${pad(date.getMonth() + 1)}`
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

/** The unit a chart's aggregation keys its buckets by; a week goes by its first day. */
export function dateKeyUnit(aggregation: string): DateKeyUnit {
  return aggregation === 'yearly' ? 'year' : aggregation === 'monthly' ? 'month' : 'day'
}
