import type { VeziTone } from '@/components/common'

export interface DemoCaptureRow {
  title: string
  subtitle: string
  badgeTone: VeziTone
  badge: string
  tokens: string
}

export const demoCaptureRows: DemoCaptureRow[] = [
  {
    title: 'Codex desktop capture',
    subtitle: 'Settings recommendations surfaced from the latest local run.',
    badgeTone: 'warning',
    badge: 'Needs review',
    tokens: '184k tokens',
  },
  {
    title: 'Memory hygiene follow-up',
    subtitle: 'Suggestions are grouped under one quieter row shell with aligned badges.',
    badgeTone: 'success',
    badge: 'Healthy',
    tokens: '92k tokens',
  },
  {
    title: 'Tool usage snapshot',
    subtitle: 'Rows keep a lighter bottom inset because the row shell is borderless.',
    badgeTone: 'info',
    badge: 'Tracked',
    tokens: '31k tokens',
  },
]

export const demoStatusValues = ['Needs review', 'Healthy', 'Tracked', 'Ignored']

/** Rows whose title, subtitle or badge contains the trimmed, case-folded query. */
export function filterCaptureRows(rows: DemoCaptureRow[], query: string): DemoCaptureRow[] {
  const needle = query.trim().toLowerCase()
  if (!needle) return rows
  return rows.filter((row) =>
    [row.title, row.subtitle, row.badge].some((text) => text.toLowerCase().includes(needle)),
  )
}

/** Labels that contain the trimmed, case-folded query (all of them for a blank query). */
export function filterLabels(labels: string[], query: string): string[] {
  const needle = query.trim().toLowerCase()
  return labels.filter((label) => label.toLowerCase().includes(needle))
}
