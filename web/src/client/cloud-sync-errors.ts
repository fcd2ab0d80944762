// Failures of the five structured cloud-sync commands reach callers as these
// error types, so stores can tell a passing outage from a real failure.

export const CLOUD_SYNC_UNAVAILABLE_MESSAGE =
  'Cloud sync is temporarily unavailable. We\u2019ll keep retrying in the background.'

export class CloudSyncCommandError extends Error {
  readonly code: string
  readonly retryable: boolean
  readonly statusCode: number | null

  constructor(message: string, code = 'cloud_sync_failed', retryable = false, statusCode: number | null = null) {
    super(message)
    this.name = 'CloudSyncCommandError'
    this.code = code
    this.retryable = retryable
    this.statusCode = statusCode
  }
}

export class CloudSyncUnavailableError extends CloudSyncCommandError {
  constructor(message: string = CLOUD_SYNC_UNAVAILABLE_MESSAGE, statusCode: number | null = null) {
    super(message, 'cloud_sync_unavailable', true, statusCode)
    this.name = 'CloudSyncUnavailableError'
  }
}

function optionalStatus(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

/** Turns a shell rejection value into the page's error for a structured command. */
export function toCloudSyncCommandError(value: unknown): Error {
  if (value instanceof Error) return value
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    const record = value as { message: string; code?: unknown; retryable?: unknown; statusCode?: unknown }
    if (record.code === 'cloud_sync_unavailable') {
      return new CloudSyncUnavailableError(record.message, optionalStatus(record.statusCode))
    }
    return new CloudSyncCommandError(
      record.message,
      typeof record.code === 'string' ? record.code : 'cloud_sync_failed',
      typeof record.retryable === 'boolean' ? record.retryable : false,
      optionalStatus(record.statusCode),
    )
  }
  return new Error(String(value))
}
