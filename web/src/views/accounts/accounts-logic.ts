// Pure rules of the accounts screen: the counts line, the blocked-switch banner, the editor
// terminals a switch would interrupt and what a browser sign-in will do once it completes.
import type {
  CodexAccountSummary,
  CodexBlockingProcess,
  VscodeBridgeSnapshot,
  VscodeTrackedTerminal,
} from '@/client/records'
import { CODEX_PROCESS_GROUPS } from '@/lib/format'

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

// Labels that only repeat the group; a session's project and branch say more.
const GENERIC_LABELS = new Set(['Codex app-server', 'Codex CLI - Active session', 'Codex - Process'])

/** One process: its id, what it is, its session where known, the folder it runs in and its command. */
export function blockingProcessLine(p: CodexBlockingProcess): string {
  return [
    `pid ${p.pid}`,
    CODEX_PROCESS_GROUPS[p.runtimeType] ?? p.runtimeType,
    GENERIC_LABELS.has(p.displayLabel) ? null : p.displayLabel,
    p.workingDirectory ? `in ${p.workingDirectory}` : null,
    p.commandPreview,
  ]
    .filter((part): part is string => !!part)
    .join(' · ')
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
    counts: [
      app > 0 ? `${CODEX_PROCESS_GROUPS.codex_app}: ${app}` : null,
      blockedCli > 0 ? `${CODEX_PROCESS_GROUPS.codex_cli}: ${blockedCli}` : null,
      auto > 0 ? `Auto-switchable: ${auto}` : null,
    ]
      .filter((part): part is string => !!part)
      .join(' · '),
    lines: list.map(blockingProcessLine),
  }
}

/**
 * What happens once the browser sign-in completes: the login is always saved; it becomes Codex's
 * login only when Codex has none, else the live login stays until the user switches.
 */
export function pendingSignInText(hasLiveLogin: boolean): string {
  return hasLiveLogin
    ? 'Complete the OpenAI sign-in in your browser. Quorvane then saves it as a switchable account; Codex keeps its current login until you switch.'
    : 'Complete the OpenAI sign-in in your browser. Quorvane then saves the account and signs Codex in with it, since Codex has no login now.'
}

/** One line per active terminal: its name, folder and last session, joined by " · ". */
export function terminalLine(t: VscodeTrackedTerminal): string {
  return [t.terminalName, t.workspaceFolder, t.lastSeenCodexSessionId ? `session ${t.lastSeenCodexSessionId}` : null]
    .filter((part): part is string => !!part)
    .join(' · ')
}

export const byDisplayName = (a: CodexAccountSummary, b: CodexAccountSummary) => a.displayName.localeCompare(b.displayName)
