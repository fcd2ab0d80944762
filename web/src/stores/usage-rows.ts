import { veziAccentFill, type VeziTone } from 'vezi-ui'
import type { UsageSnapshot } from '@/client/types'

export interface UsageRow {
  key: 'primary' | 'secondary' | 'monthly'
  label: string
  fillPercent: number
  tone: VeziTone
  fillClass: string
  rightText: string
  isAvailable: boolean
}

function windowLabel(minutes: number): string {
  if (minutes === 43200) return 'monthly limit'
  if (minutes === 10080) return 'weekly limit'
  if (minutes % 60 === 0) return `${minutes / 60}h limit`
  return `${minutes}m limit`
}

function toneOf(left: number): VeziTone {
  if (left > 25) return 'success'
  if (left > 10) return 'warning'
  return 'danger'
}

/** Rows for the primary, secondary and (for some plans) monthly usage windows. */
export function buildUsageRows(usage: UsageSnapshot | null | undefined, planType?: string | null): UsageRow[] {
  const specs: [UsageRow['key'], number | null | undefined, number | null | undefined, number][] = [
    ['primary', usage?.primaryUsedPercent, usage?.primaryWindowMinutes, 300],
    ['secondary', usage?.secondaryUsedPercent, usage?.secondaryWindowMinutes, 10080],
  ]
  if (planType === 'go' || typeof usage?.monthlyUsedPercent === 'number') {
    specs.push(['monthly', usage?.monthlyUsedPercent, usage?.monthlyWindowMinutes, 43200])
  }
  return specs.map(([key, used, minutes, fallback]) => {
    const isAvailable = !!usage && usage.status === 'available' && typeof used === 'number'
    const left = isAvailable ? Math.max(0, Math.min(100, Math.round(100 - (used as number)))) : 0
    return {
      key,
      label: windowLabel(minutes ?? fallback),
      fillPercent: left,
      tone: toneOf(left),
      fillClass: veziAccentFill[toneOf(left)],
      rightText: isAvailable ? `${left}% left` : 'Not available',
      isAvailable,
    }
  })
}
