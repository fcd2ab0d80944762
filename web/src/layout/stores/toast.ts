import { defineStore } from 'pinia'
import { ref } from 'vue'
import { makeId } from './ids'

export type ToastVariant = 'success' | 'error' | 'info'

export interface ToastAction {
  label: string
  run: () => unknown | Promise<unknown>
  dismissOnClick?: boolean
}

export interface ToastMessage {
  id: string
  key: string | null
  text: string
  variant: ToastVariant
  autoDismissMs: number | null
  details: string | null
  copyText: string
  actions: ToastAction[]
  /** How often this toast's text was raised while it was shown; 1 for a new toast. */
  count: number
}

export interface ToastOptions {
  key?: string | null
  details?: string | null
  copyText?: string
  actions?: ToastAction[]
  persistent?: boolean
  durationMs?: number
}

const SUCCESS_MS = 10_000
const INFO_MS = 6_000
export const ERROR_MS = 12_000

// A toast is for something the user did or must act on, so it goes away by itself: only one that
// offers an action, or a keyed progress slot its next step replaces, stays until dismissed.
const EXPIRY_MS: Record<ToastVariant, number> = { success: SUCCESS_MS, info: INFO_MS, error: ERROR_MS }

export const useToastStore = defineStore('toast', () => {
  const messages = ref<ToastMessage[]>([])

  function remove(id: string) {
    messages.value = messages.value.filter((m) => m.id !== id)
  }

  function removeByKey(key: string) {
    messages.value = messages.value.filter((m) => m.key !== key)
  }

  function add(text: string, variant: ToastVariant, requestedMs: number | null, options: ToastOptions = {}): ToastMessage {
    const id = makeId()
    const key = options.key ?? null
    const stays = (options.actions?.length ?? 0) > 0 || (key !== null && options.persistent === true)
    const autoDismissMs = requestedMs === null && !stays ? EXPIRY_MS[variant] : requestedMs
    if (key) removeByKey(key)
    // A failure that keeps repeating (a poll that cannot reach its peer) would stack the same toast
    // until it covers the window: a repeat replaces the shown one, counted, as the newest.
    const repeated = key ? undefined : messages.value.find((m) => m.key === null && m.variant === variant && m.text === text)
    if (repeated) remove(repeated.id)
    const details = options.details ?? null
    const toast: ToastMessage = {
      id,
      key,
      text,
      variant,
      autoDismissMs,
      details,
      copyText: options.copyText !== undefined ? options.copyText : (details ?? text),
      actions: options.actions ?? [],
      count: (repeated?.count ?? 0) + 1,
    }
    messages.value = [...messages.value, toast]
    if (typeof autoDismissMs === 'number' && autoDismissMs > 0) setTimeout(() => remove(id), autoDismissMs)
    return toast
  }

  const detailed = (text: string, variant: ToastVariant, fallbackMs: number, options: ToastOptions = {}) =>
    add(text, variant, options.persistent === false ? (options.durationMs ?? fallbackMs) : null, options)

  return {
    messages,
    remove,
    removeByKey,
    emitTransientSuccess: (text: string, ms: number | null = SUCCESS_MS) => add(text, 'success', ms),
    emitTransientError: (text: string, options: ToastOptions = {}) => detailed(text, 'error', INFO_MS, options),
    emitTransientInfo: (text: string, ms: number | null = INFO_MS) => add(text, 'info', ms),
    success: (text: string, ms?: number) => add(text, 'success', ms ?? SUCCESS_MS),
    error: (text: string, ms?: number) => add(text, 'error', ms ?? null),
    info: (text: string, ms?: number) => add(text, 'info', ms ?? INFO_MS),
    successPersistent: (text: string) => add(text, 'success', null),
    infoPersistent: (text: string) => add(text, 'info', null),
    successDetailed: (text: string, options: ToastOptions = {}) => detailed(text, 'success', SUCCESS_MS, options),
    infoDetailed: (text: string, options: ToastOptions = {}) => detailed(text, 'info', INFO_MS, options),
    errorDetailed: (text: string, options: ToastOptions = {}) => detailed(text, 'error', INFO_MS, options),
  }
})

/** The details block as shown: at most 8 lines and 700 characters. */
export function toastDetailText(details: string | null): string {
  const trimmed = (details ?? '').trim()
  if (!trimmed) return ''
  const lines = trimmed.split(/\r?\n/)
  let text = lines.slice(0, 8).join('\n')
  let cut = lines.length > 8
  if (text.length > 700) {
    text = text.slice(0, 700).replace(/\s+$/, '')
    cut = true
  }
  return cut ? `${text}\n\u2026 copied full details` : text
}

/** The identifier suffix of a toast action: its label, lower-cased, runs of other characters as "-". */
export function actionSlug(label: string): string {
  return label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
}
