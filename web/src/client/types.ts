// Names the frame has used for the records since before they had their own
// module; the records themselves live in ./records.

export * from './records'
export type {
  LocalWorkspaceSummary as WorkspaceSummary,
  CodexUsageSnapshot as UsageSnapshot,
  CodexAccountSummary as AccountSummary,
  DesktopCloudAuthBootstrapState as CloudAuthState,
  CloudSyncStatusSnapshot as CloudSyncStatus,
} from './records'

/**
 * A record of unknown shape, kept for the browser preview's code written before
 * the records were typed; stores, views and new code name the record from
 * ./records instead.
 */
/* eslint-disable-next-line @typescript-eslint/no-explicit-any */
export type JsonRecord = Record<string, any>
