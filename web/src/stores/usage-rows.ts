// Turns a usage reading into the labelled bars every usage display draws, and the plan
// badges and ordering the account lists share.
import { veziAccentFill, type VeziTone } from 'vezi-ui'
import type { CodexAccountSummary, CodexUsageSnapshot, OpenCodeUsageSnapshot } from '@/client/records'

export type UsageRowKey = 'primary' | 'secondary' | 'monthly'

export interface UsageRow {
  key: UsageRowKey
  label: string
  rightText: string
  fillPercent: number
  tone: VeziTone
  fillClass: string
  isAvailable: boolean
}

/** A number the backend may have sent as null, text or NaN: only a finite number counts. */
function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

/** The whole remaining percentage of a used percentage, clamped to 0..100; null stays null. */
export function remainingPercent(used: number | null | undefined): number | null {
  const u = finite(used)
  if (u === null) return null
  return Math.min(100, Math.max(0, 100 - Math.round(u)))
}

export function windowLabel(key: UsageRowKey, minutes: number): string {
  if (key === 'monthly' || minutes === 43200) return 'monthly limit'
  if (minutes === 10080) return 'weekly limit'
  if (minutes > 0 && minutes % 60 === 0) return `${minutes / 60}h limit`
  return `${minutes}m limit`
}

export function usageTone(left: number): VeziTone {
  if (left > 25) return 'success'
  if (left > 10) return 'warning'
  return 'danger'
}

/** Whole minutes from `now` until the reset, rounded up and never negative; null when it does not parse. */
export function minutesUntil(resetsAt: string | null | undefined, now: number): number | null {
  const to = resetsAt ? Date.parse(resetsAt) : NaN
  if (!Number.isFinite(to) || !Number.isFinite(now)) return null
  return Math.max(0, Math.ceil((to - now) / 60_000))
}

const COUNTDOWN_DAYS_FROM_MINUTES = 48 * 60

/**
 * A countdown of `m` minutes: "{h}h {mm}m" (or "{m}m" in the short form while under an hour) up to
 * 48 hours, "{d}d {h}h" past them, so a weekly reset never reads "480h 01m".
 */
export function countdownText(m: number, form: 'rows' | 'short' = 'rows'): string {
  if (m > COUNTDOWN_DAYS_FROM_MINUTES) return `${Math.floor(m / 1440)}d ${Math.floor((m % 1440) / 60)}h`
  if (form === 'short' && m < 60) return `${m}m`
  return `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m`
}

/** The countdown to a reset instant from `now`: the reset is fixed, so the countdown runs between readings. */
export function resetCountdown(resetsAt: string | null | undefined, now: number): string | null {
  const m = minutesUntil(resetsAt, now)
  return m === null ? null : countdownText(m)
}

/** Whether the reset instant is at or before `now`: the reading is of a window that has since reset. */
export function resetHasPassed(resetsAt: string | null | undefined, now: number): boolean {
  const t = resetsAt ? Date.parse(resetsAt) : NaN
  return Number.isFinite(t) && Number.isFinite(now) && t <= now
}

/** Whether the instant `t` falls in another calendar year than `now` (local time): its date then names the year. */
export function inAnotherYear(t: number, now: number): boolean {
  return Number.isFinite(now) && new Date(t).getFullYear() !== new Date(now).getFullYear()
}

// Built once: a list of accounts formats a date per bar.
let resetFormat: Intl.DateTimeFormat | null = null
let resetFormatWithYear: Intl.DateTimeFormat | null = null

/**
 * The reset time in local time, US English with the full month name; a date in another year than
 * `now`'s carries its year.
 */
export function resetDateText(resetsAt: string | null | undefined, now: number = Date.now()): string | null {
  const t = resetsAt ? Date.parse(resetsAt) : NaN
  if (!Number.isFinite(t)) return null
  if (inAnotherYear(t, now)) {
    resetFormatWithYear ??= new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' })
    return resetFormatWithYear.format(t)
  }
  resetFormat ??= new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' })
  return resetFormat.format(t)
}

function row(
  key: UsageRowKey,
  reading: CodexUsageSnapshot | null | undefined,
  minutes: number | null | undefined,
  used: number | null | undefined,
  resetsAt: string | null | undefined,
  fallback: number,
  now: number,
): UsageRow {
  const label = windowLabel(key, finite(minutes) ?? fallback)
  const left = reading && reading.status === 'available' ? remainingPercent(used) : null
  if (left === null) {
    return { key, label, rightText: 'Usage unavailable', fillPercent: 0, tone: 'danger', fillClass: veziAccentFill.danger, isAvailable: false }
  }
  const countdown = resetCountdown(resetsAt, now)
  const date = resetDateText(resetsAt, now)
  let rightText = `${left}% left`
  // A reading from before its window reset tells nothing of the window now.
  if (date && resetHasPassed(resetsAt, now)) rightText += ` when read • window reset ${date}; refresh for a new reading`
  else if (countdown && date) rightText += ` • resets ${countdown} (${date})`
  else if (countdown) rightText += ` • resets ${countdown}`
  const tone = usageTone(left)
  return { key, label, rightText, fillPercent: left, tone, fillClass: veziAccentFill[tone], isAvailable: true }
}

/**
 * The primary and secondary rows of a reading, and the monthly row for the "go" plan or a
 * reading that carries a monthly figure (every OpenCode reading does). Countdowns run from `now`.
 */
export function usageRows(reading: CodexUsageSnapshot | OpenCodeUsageSnapshot | null | undefined, planType?: string | null, now: number = Date.now()): UsageRow[] {
  const rows = [
    row('primary', reading, reading?.primaryWindowMinutes, reading?.primaryUsedPercent, reading?.primaryResetsAt, 300, now),
    row('secondary', reading, reading?.secondaryWindowMinutes, reading?.secondaryUsedPercent, reading?.secondaryResetsAt, 10080, now),
  ]
  const month = reading && 'monthlyUsedPercent' in reading ? reading : null
  if (month || (planType ?? '').toLowerCase() === 'go') {
    rows.push(row('monthly', reading, month?.monthlyWindowMinutes, month?.monthlyUsedPercent, month?.monthlyResetsAt, 43200, now))
  }
  return rows
}

/** What a compact display (the sidebar card, the header menu) writes for a row. */
export function compactRowText(r: UsageRow): string {
  return r.isAvailable ? `${r.fillPercent}% left` : 'unavailable'
}

// --- plan badges ---

export interface PlanBadge {
  /** The glyph's name (a lucide icon), or null for a plain pill. */
  icon: string | null
  text: string
  title: string
}

const CODEX_PLAN_ICONS: Record<string, string> = {
  free: 'Sparkles', go: 'Zap', plus: 'CirclePlus', pro: 'Cpu', business: 'Building2', enterprise: 'ShieldCheck',
}
const OPENCODE_PLAN_ICONS: Record<string, string> = {
  free: 'Sparkles', go: 'Zap', black: 'CirclePause', enterprise: 'Building2', zen: 'CreditCard',
}

export function codexPlanBadge(account: Pick<CodexAccountSummary, 'planType' | 'authMode'>): PlanBadge {
  const plan = account.planType ?? ''
  const text = (plan || 'API key').toUpperCase()
  const key = plan.trim().toLowerCase()
  const icon = account.authMode === 'chat_gpt' ? (CODEX_PLAN_ICONS[key] ?? null) : null
  return { icon, text, title: `Plan ${text}` }
}

export function openCodePlanBadge(account: Pick<CodexAccountSummary, 'planType'>): PlanBadge {
  const plan = account.planType ?? ''
  const text = plan ? plan.charAt(0).toUpperCase() + plan.slice(1) : 'API key'
  return { icon: OPENCODE_PLAN_ICONS[plan.trim().toLowerCase()] ?? null, text, title: `Plan ${text}` }
}

// --- ordering ---

const byLocale = (a: string, b: string) => a.localeCompare(b)

/** Saved accounts with usage left first (by primary, then secondary remaining), exhausted or unknown last. */
export function orderSavedAccounts<T extends Pick<CodexAccountSummary, 'email' | 'displayName' | 'latestUsage'>>(
  list: readonly T[],
): T[] {
  const facts = (a: T) => {
    const p = remainingPercent(a.latestUsage?.primaryUsedPercent)
    const s = remainingPercent(a.latestUsage?.secondaryUsedPercent)
    const last = (p === null && s === null) || p === 0 || s === 0
    return { p, s, last, name: (a.email || a.displayName || '').toLowerCase() }
  }
  const higherFirst = (x: number | null, y: number | null) => (x === y ? 0 : x === null ? 1 : y === null ? -1 : y - x)
  return list
    .map((a) => ({ a, f: facts(a) }))
    .sort((x, y) => Number(x.f.last) - Number(y.f.last) || higherFirst(x.f.p, y.f.p) || higherFirst(x.f.s, y.f.s) || byLocale(x.f.name, y.f.name))
    .map((e) => e.a)
}
