// Texts of the settings screen that depend on state: the update badge and
// progress line, and the telemetry backlog block.
import type { AppUpdateInfo, TelemetryState } from '@/client/records'

export interface UpdateSnapshot {
  status: string
  currentVersion?: string | null
  availableUpdate: Partial<AppUpdateInfo> | null
  errorMessage: string | null
  lastCheckedAt: string | null
  lastFailedAt?: string | null
  failedStep?: 'check' | 'install' | null
  downloadedBytes: number | null
  totalBytes: number | null
}

export function updateStatusText(snapshot: UpdateSnapshot | null): string {
  if (!snapshot) return 'Not checked yet'
  switch (snapshot.status) {
    case 'checking':
      return 'Checking for updates…'
    case 'available':
      return `Version ${snapshot.availableUpdate?.version || 'unknown'} is available`
    case 'downloading':
      return 'Downloading update…'
    case 'installing':
      return 'Installing update…'
    case 'installed':
      return 'Update installed. Restart requested.'
    case 'error':
      // The badge names the step; the card says what failed under it, in a sentence.
      return snapshot.failedStep === 'install' ? 'Install failed' : 'Check failed'
    default:
      return snapshot.lastCheckedAt ? 'Up to date' : 'Not checked yet'
  }
}

/**
 * The "Latest available" row: the offered version, marked as the last good check's when a later
 * check failed (the offer may have changed since).
 */
export function latestAvailableText(snapshot: UpdateSnapshot | null, when: (iso: string) => string): string {
  const version = snapshot?.availableUpdate?.version
  if (!version) return '—'
  if (snapshot.status !== 'error' || snapshot.failedStep !== 'check') return version
  return snapshot.lastCheckedAt ? `${version} (last successful check, ${when(snapshot.lastCheckedAt)})` : `${version} (last successful check)`
}

/** The update card's subtitle: the release channel is the Apple-silicon one only on macOS. */
export function updatesSubtitle(userAgent: string): string {
  return /Macintosh|Mac OS X/.test(userAgent)
    ? 'Arm64 macOS release channel and in-app installer state'
    : 'Release channel and in-app installer state'
}

export function updateBadgeTone(status: string | undefined): 'success' | 'danger' | 'neutral' {
  if (status === 'available') return 'success'
  if (status === 'error') return 'danger'
  return 'neutral'
}

export function updateProgressLine(snapshot: UpdateSnapshot | null): string | null {
  if (!snapshot) return null
  const { status, downloadedBytes, totalBytes } = snapshot
  if (status === 'downloading' && downloadedBytes !== null && totalBytes !== null && totalBytes > 0) {
    return `${Math.round((downloadedBytes / totalBytes) * 100)}% downloaded`
  }
  if (status === 'installing') return 'Download complete. Installing update package…'
  return null
}

export type Backlog =
  | { kind: 'progress'; text: string; percent: number; pending: string }
  | { kind: 'up-to-date' }
  | { kind: 'none' }

export function telemetryBacklog(t: Partial<TelemetryState> | null | undefined): Backlog {
  const total = Number(t?.totalExports) || 0
  const projected = Number(t?.projectedExports) || 0
  const pending = Number(t?.pendingExports) || 0
  const failed = Number(t?.failedExports) || 0
  const status = String(t?.projectionStatus ?? '')
  if (total > 0 && (pending > 0 || status !== 'idle')) {
    const text = status === 'error'
      ? `Telemetry backlog stalled at ${projected}/${total} exports`
      : `Processing telemetry backlog ${projected}/${total} exports`
    const percent = Math.min(100, Math.max(0, Math.round((projected / total) * 100)))
    return { kind: 'progress', text, percent, pending: failed > 0 ? `${pending} pending · ${failed} failed` : `${pending} pending` }
  }
  if (total > 0 && pending === 0 && status === 'idle' && failed === 0) return { kind: 'up-to-date' }
  return { kind: 'none' }
}
