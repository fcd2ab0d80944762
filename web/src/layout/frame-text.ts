// Texts the frame derives from store values: the switcher's person and
// workspace labels, the account card's reset lines, the header's badges.
import type { CodexUsageSnapshot, LocalWorkspaceSummary } from '@/client/records'
import { countdownText, inAnotherYear, minutesUntil, resetHasPassed } from '@/stores/usage-rows'

const PERSONAL_SUFFIX = ' Personal Workspace'

export interface PersonLike {
  firstName?: string | null
  lastName?: string | null
  email?: string | null
}

export function personalOwnerName(workspace: Pick<LocalWorkspaceSummary, 'kind' | 'name'> | null | undefined): string | null {
  if (!workspace || workspace.kind !== 'personal') return null
  const name = (workspace.name ?? '').trim()
  if (!name.endsWith(PERSONAL_SUFFIX)) return null
  const owner = name.slice(0, -PERSONAL_SUFFIX.length).trim()
  return owner || null
}

export function personShown(workspace: Pick<LocalWorkspaceSummary, 'kind' | 'name'> | null | undefined, user: PersonLike): string {
  const owner = personalOwnerName(workspace)
  if (owner) return owner
  const full = `${(user.firstName ?? '').trim()} ${(user.lastName ?? '').trim()}`.trim()
  if (full) return full
  const local = (user.email ?? '').split('@')[0]?.trim() ?? ''
  return local || 'Local User'
}

export function workspaceLabel(workspace: Pick<LocalWorkspaceSummary, 'kind' | 'name'> | null | undefined): string {
  if (personalOwnerName(workspace)) return 'Personal Workspace'
  return workspace?.name || 'Local workspace'
}

export function workspaceKindBadge(kind: string | null | undefined): string | null {
  if (!kind || kind === 'personal') return null
  const t = kind.trim().toUpperCase()
  return t || null
}

/** The tooltip's countdown to `toIso` from `now`: "{h}h {mm}m", "{m}m" under an hour, "{d}d {h}h" past 48 h. */
export function countdown(now: number, toIso: string | null | undefined): string | null {
  const m = minutesUntil(toIso, now)
  return m === null ? null : countdownText(m, 'short')
}

/** "Apr 3, 11:30 AM"; a date in another year than `now`'s carries its year. */
export function resetDate(iso: string | null | undefined, now: number = Date.now()): string | null {
  const t = iso ? Date.parse(iso) : NaN
  if (!Number.isFinite(t)) return null
  const d = new Date(t)
  const date = d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', ...(inAnotherYear(t, now) ? { year: 'numeric' } : {}) })
  const time = d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' })
  return `${date}, ${time}`
}

export interface ResetLine {
  heading: string
  text: string
}

export function resetLines(usage: CodexUsageSnapshot | null | undefined, now: number = Date.now()): ResetLine[] {
  if (!usage) return []
  const lines: ResetLine[] = []
  const line = (heading: string, at: string) => {
    const c = countdown(now, at)
    const d = resetDate(at, now)
    const text = d && resetHasPassed(at, now) ? `Reset ${d}; refresh for a new reading`
      : c && d ? `Resets ${c} (${d})` : c ? `Resets ${c}` : d ? `Resets ${d}` : null
    if (text) lines.push({ heading, text })
  }
  if (usage.primaryResetsAt) line(usage.primaryWindowMinutes === 300 ? '5h limit' : 'Primary limit', usage.primaryResetsAt)
  if (usage.secondaryResetsAt) line(usage.secondaryWindowMinutes === 10080 ? 'Weekly limit' : 'Secondary limit', usage.secondaryResetsAt)
  return lines
}

export function leftPercent(used: number): number {
  return Math.max(0, Math.min(100, Math.round(100 - used)))
}

export type BadgeTone = 'neutral' | 'warning' | 'success'

export function usageBadgeTone(used: number | null | undefined): BadgeTone {
  if (typeof used !== 'number') return 'neutral'
  return leftPercent(used) < 25 ? 'warning' : 'success'
}

/** Local hour and minute, two digits each; empty when the time does not parse. */
/** The prompt shown first: the oldest entry; one whose time does not read loses to any that does. */
export function oldestPrompt<T extends { kind: string; createdAt: string }>(items: T[]): T | null {
  let best: T | null = null
  let bestTime = Infinity
  for (const item of items) {
    if (item.kind !== 'sentiment_prompt') continue
    const t = Date.parse(item.createdAt)
    const key = Number.isFinite(t) ? t : Infinity
    if (best === null || key < bestTime) {
      best = item
      bestTime = key
    }
  }
  return best
}

export function entryTime(iso: string | null | undefined): string {
  const t = iso ? Date.parse(iso) : NaN
  if (!Number.isFinite(t)) return ''
  const d = new Date(t)
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
}

export interface AccountBadge {
  text: string
  tone: BadgeTone
}

/** The plan, 5h and weekly badges of an account row in the title-bar quick switch. */
export function accountBadges(account: { planType?: string | null; latestUsage?: CodexUsageSnapshot | null }): AccountBadge[] {
  const list: AccountBadge[] = [{ text: account.planType || 'API key', tone: 'neutral' }]
  const usage = account.latestUsage
  if (!usage) return [...list, { text: 'Not connected', tone: 'neutral' }]
  if (typeof usage.primaryUsedPercent === 'number') {
    list.push({ text: `${leftPercent(usage.primaryUsedPercent)}% 5h`, tone: usageBadgeTone(usage.primaryUsedPercent) })
  }
  if (typeof usage.secondaryUsedPercent === 'number') {
    list.push({ text: `${leftPercent(usage.secondaryUsedPercent)}% weekly`, tone: usageBadgeTone(usage.secondaryUsedPercent) })
  }
  return list
}

export function unreadBadgeText(count: number): string {
  return count > 99 ? '99+' : String(count)
}

/** Busy editor terminals: neither disposed nor idle. */
export function activeTerminalCount(terminals: { isDisposed: boolean; state: string }[] | null | undefined): number {
  return (terminals ?? []).filter((t) => !t.isDisposed && t.state !== 'idle').length
}
