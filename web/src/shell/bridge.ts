// The page's side of the native shell bridge.
//
// Presence: the shell injects `window.__QUORVANE_SHELL__` into the top frame
// before the page runs. Calls travel as the JSON text of `{id, kind, name, args}`
// through the WebKit message handler "quorvane" (text, never a structured
// value: the shell reads nothing else). The answer comes later as a call of
// `__QUORVANE_SHELL__.answer(id, envelopeJson)` with the envelope
// `{ok: true, value}` or `{ok: false, error}`; only a message the shell cannot
// read a call number from is refused through the promise postMessage returns.
// `kind` is "cmd" for an application command and "shell" for a shell facility.
// Events: the shell calls `__QUORVANE_SHELL__.emit(name, payloadJson)` with
// the payload as JSON text (never as script text); this module installs that
// `emit` and fans each delivery out to the callbacks registered by `listen`.
import type { EventName } from '@/client/command-names.generated'
import type { UpdaterDownloadEvent, UpdaterNoSource, UpdaterOffer } from '@/client/records'

export type ShellEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown }

type EventCallback = (payload: unknown) => void

interface ShellPresence {
  emit?: (name: string, payloadJson: unknown) => void
  answer?: (id: unknown, envelopeJson: unknown) => void
  [key: string]: unknown
}

interface WebkitBridge {
  messageHandlers?: {
    quorvane?: { postMessage(message: unknown): Promise<unknown> | unknown }
  }
}

declare global {
  interface Window {
    __QUORVANE_SHELL__?: ShellPresence | boolean
    webkit?: WebkitBridge
  }
}

/** True when the page runs inside the application shell. */
export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false
  const marker = window.__QUORVANE_SHELL__
  if (typeof marker === 'boolean') return marker
  return marker !== undefined && marker !== null
}

const listeners = new Map<string, Set<EventCallback>>()

function decodePayload(payloadJson: unknown): unknown {
  if (typeof payloadJson !== 'string') return payloadJson
  try {
    return JSON.parse(payloadJson)
  } catch {
    console.warn('[shell] event payload is not JSON; dropped')
    return undefined
  }
}

function dispatch(name: string, payloadJson: unknown): void {
  const set = listeners.get(name)
  if (!set || set.size === 0) return
  const payload = decodePayload(payloadJson)
  if (payload === undefined) return
  // A callback that unlistens during delivery must not disturb the others.
  for (const cb of [...set]) {
    try {
      cb(payload)
    } catch (err) {
      console.error(`[shell] listener of ${name} failed`, err)
    }
  }
}

// Calls waiting for their answer, by call number. A page load starts with none.
const waiting = new Map<number, (raw: unknown) => void>()
let lastCallId = 0

function settle(id: unknown, envelopeJson: unknown): void {
  if (typeof id !== 'number') return
  const done = waiting.get(id)
  if (!done) return
  waiting.delete(id)
  done(envelopeJson)
}

function ensureEmitInstalled(): void {
  if (typeof window === 'undefined') return
  const presence = window.__QUORVANE_SHELL__
  if (!presence || typeof presence !== 'object') return
  if (presence.emit !== dispatch) presence.emit = dispatch
  // Left alone once there: a wrapper may route calls of its own and pass the rest on.
  if (typeof presence.answer !== 'function') presence.answer = settle
}

// Events may arrive before the first call or subscription.
ensureEmitInstalled()

function postMessage(kind: 'cmd' | 'shell', name: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.quorvane
  if (!handler) return Promise.reject(new Error('The application shell is not available.'))
  ensureEmitInstalled()
  const id = ++lastCallId
  const answered = new Promise<unknown>((resolve, reject) => {
    waiting.set(id, resolve)
    let reply: unknown
    try {
      reply = handler.postMessage(JSON.stringify({ id, kind, name, args }))
    } catch (err) {
      waiting.delete(id)
      reject(err)
      return
    }
    // A refusal comes back at once, through the message's own reply.
    Promise.resolve(reply).then(
      (raw) => {
        if (raw !== undefined && raw !== null && waiting.delete(id)) resolve(raw)
      },
      (err) => {
        if (waiting.delete(id)) reject(err)
      },
    )
  })
  return answered.then((raw) => {
    let envelope: ShellEnvelope | null = null
    try {
      envelope = (typeof raw === 'string' ? JSON.parse(raw) : raw) as ShellEnvelope | null
    } catch {
      envelope = null
    }
    if (!envelope || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
      throw new Error(`The shell answered ${name} without a result envelope.`)
    }
    if (envelope.ok) return envelope.value
    throw envelope.error
  })
}

/** Invokes an application command; rejects with the shell's failure value unchanged. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return postMessage('cmd', name, args) as Promise<T>
}

/** Calls a shell facility (dialog, opener, process, updater, window). */
export function shellCall<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return postMessage('shell', name, args) as Promise<T>
}

/** Registers `cb` for the shell event `name`; returns the unlisten function. */
export function listen(name: string, cb: EventCallback): () => void {
  ensureEmitInstalled()
  let set = listeners.get(name)
  if (!set) {
    set = new Set()
    listeners.set(name, set)
  }
  set.add(cb)
  return () => {
    listeners.get(name)?.delete(cb)
  }
}

// Shell facilities. Their names are the bridge's; the Linux shell answers them.

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  filters?: { name: string; extensions: string[] }[]
}

export const dialog = {
  /** The chosen path(s), or null when the user cancelled. */
  open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    return shellCall('dialog.open', { options })
  },
}

const EXTERNAL_URL = /^(https?:|mailto:)/i

/** Whether an address may leave the page: http(s) and mailto only. */
export function isExternalUrlAllowed(url: string): boolean {
  return EXTERNAL_URL.test(url.trim())
}

export const opener = {
  openUrl(url: string): Promise<void> {
    if (!isExternalUrlAllowed(url)) return Promise.reject(new Error(`Refusing to open ${url}`))
    return shellCall('opener.openUrl', { url: url.trim() })
  },
}

export const process = {
  relaunch(): Promise<void> {
    return shellCall('process.relaunch')
  },
}

export const UPDATER_PROGRESS_EVENT: EventName = 'updater-download-progress'

export const updater = {
  /** An offer, the answer of a build with no update source to ask, or null when nothing is newer. */
  check(): Promise<UpdaterOffer | UpdaterNoSource | null> {
    return shellCall('updater.check')
  },
  /** Progress arrives as UPDATER_PROGRESS_EVENT deliveries while the call runs. */
  async downloadAndInstall(update: UpdaterOffer, onEvent: (event: UpdaterDownloadEvent) => void): Promise<void> {
    const unlisten = listen(UPDATER_PROGRESS_EVENT, (payload) => onEvent(payload as UpdaterDownloadEvent))
    try {
      await shellCall('updater.downloadAndInstall', { rid: update.rid })
    } finally {
      unlisten()
    }
  },
}

/** Opens an external address: the shell's opener inside the shell, a new window outside. */
export async function openExternal(url: string): Promise<void> {
  if (!isExternalUrlAllowed(url)) throw new Error(`Refusing to open ${url}`)
  if (isDesktopShell()) return opener.openUrl(url)
  window.open(url.trim(), '_blank', 'noopener,noreferrer')
}
