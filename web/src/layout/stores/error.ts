import { defineStore } from 'pinia'
import { makeId, messageOf } from './ids'
import { useNotificationCenterStore } from './notification-center'
import { useToastStore, type ToastOptions } from './toast'

export interface ReportOptions {
  taskContext?: 'user' | 'background'
  kind?: 'business'
  title?: string
  dedupeKey?: string
}

export interface ErrorRecord {
  id: string
  source: string
  message: string
  timestamp: number
  handled: boolean
}

export interface BusinessFailure {
  source: string
  title?: string
  message: string
  dedupeKey?: string
  showToast?: boolean
}

function isLockError(message: string): boolean {
  const m = message.trim().toLowerCase()
  return m.includes('database is locked') || m.includes('database table is locked')
}

export const useErrorStore = defineStore('error', () => {
  const toast = useToastStore()
  const center = useNotificationCenterStore()

  function emitBusinessFailure(failure: BusinessFailure) {
    center.enqueueBusinessFailure(
      failure.source,
      failure.title || `${failure.source} operation failed`,
      failure.message,
      failure.dedupeKey,
    )
    if (failure.showToast !== false) toast.error(`${failure.source}: ${failure.message}`)
  }

  function report(source: string, failure: unknown, options: ReportOptions = {}): ErrorRecord {
    const message = messageOf(failure)
    const context = options.taskContext ?? 'user'
    const record: ErrorRecord = { id: makeId(), source, message, timestamp: Date.now(), handled: false }
    if (context === 'background' && isLockError(message)) {
      console.warn(`[${source}] suppressed background sqlite lock`, message)
      return { ...record, handled: true }
    }
    console.error(`[${source}]`, failure)
    // Only a failure of something the user did toasts; one of the page's own background work is
    // kept in the notification centre, where it does not cover the controls.
    const showToast = context === 'user'
    if (options.kind === 'business' || !showToast) {
      emitBusinessFailure({ source, message, title: options.title, dedupeKey: options.dedupeKey, showToast })
    } else {
      toast.error(`${source}: ${message}`)
    }
    return record
  }

  return {
    report,
    emitBusinessFailure,
    emitTransientSuccess: (text: string, ms?: number | null) => toast.emitTransientSuccess(text, ms),
    emitTransientError: (text: string, options?: ToastOptions) => toast.emitTransientError(text, options),
  }
})
