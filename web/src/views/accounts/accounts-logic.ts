// Pure rules of the accounts screen: the counts line, the blocked-switch banner and the
// editor terminals a switch would interrupt.
import type {
  CodexAccountSummary,
  CodexBlockingProcess,
  VscodeBridgeSnapshot,
  VscodeTrackedTerminal,
} from '@/client/records'

export const plural = (n: number, suffix: string) => (n === 1 ? '' : suffix)

/** Terminals the editor bridge reports as running something: not disposed and not idle. */
export function activeTerminals(bridge: VscodeBridgeSnapshot | null | undefined): VscodeTrackedTerminal[] {
  return (bridge?.trackedTerminals ?? []).filter((t) => !t.isDisposed && t.state !== 'idle')
}

export function codexCounts(accounts: readonly CodexAccountSummary[], current: CodexAccountSummary | null): { active: number; others: number } {
  if (current) return { active: 1, others: accounts.filter((a) => a.id !== current.id).length }
  return { active: accounts.filter((a) => a.isActive).length, others: accounts.filter((a) => !a.isActive).length }
}

export interface BlockedBanner {
  app: number
  blockedCli: number
  auto: number
  blocked: number
  text: string
  counts: string
  lines: string[]
}

/** The banner over a blocked switch, or null when nothing blocks it. */
export function blockedBanner(
  canSwitch: boolean,
  processes: readonly CodexBlockingProcess[] | null | undefined,
  bridge: VscodeBridgeSnapshot | null | undefined,
): BlockedBanner | null {
  const list = processes ?? []
  const app = list.filter((p) => p.runtimeType === 'codex_app').length
  const cli = list.filter((p) => p.runtimeType === 'codex_cli').length
  const auto = bridge?.connected ? Math.min(cli, activeTerminals(bridge).length) : 0
  const blockedCli = Math.max(0, cli - auto)
  const blocked = app + blockedCli
  if (canSwitch || blocked <= 0) return null
  return {
    app, blockedCli, auto, blocked,
    text: `Close ${blocked} blocked Codex process${plural(blocked, 'es')} before switching accounts.`,
    counts: `Codex App: ${app} · Codex CLI: ${blockedCli}${auto > 0 ? ` · Auto-switchable: ${auto}` : ''}`,
    lines: list.map((p) => `${p.pid} · ${p.displayLabel} · ${p.commandPreview}`),
  }
}

/** One line per active terminal: its name, folder and last session, joined by " · ". */
export function terminalLine(t: VscodeTrackedTerminal): string {
  return [t.terminalName, t.workspaceFolder, t.lastSeenCodexSessionId ? `session ${t.lastSeenCodexSessionId}` : null]
    .filter((part): part is string => !!part)
    .join(' · ')
}

export const byDisplayName = (a: CodexAccountSummary, b: CodexAccountSummary) => a.displayName.localeCompare(b.displayName)
