import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { makeId } from './ids'

export const NOTIFICATION_CENTER_STORAGE_KEY = 'quorvane.desktop.notification-center.v1'
const FOLD_WINDOW_MS = 5_000
// Only the newest entries are written; the in-memory list keeps everything.
const STORED_LIMIT = 200

export interface NotificationCenterItem {
  id: string
  /** A failure, a session-feedback prompt, or a notice the system raised on its own (never a toast). */
  kind: 'business_failure' | 'sentiment_prompt' | 'notice'
  title: string
  message: string
  createdAt: string
  readAt: string | null
  dedupeKey: string
  occurrenceCount: number
  source?: string
  sessionId?: string
  projectName?: string
  detectedAt?: string
}

function isItem(value: unknown): value is NotificationCenterItem {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false
  const v = value as Record<string, unknown>
  return (
    ['id', 'kind', 'title', 'message', 'createdAt', 'dedupeKey'].every((k) => typeof v[k] === 'string') &&
    typeof v.occurrenceCount === 'number'
  )
}

export function readStoredItems(): NotificationCenterItem[] {
  try {
    const raw = typeof localStorage === 'undefined' ? null : localStorage.getItem(NOTIFICATION_CENTER_STORAGE_KEY)
    if (raw === null) return []
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed.filter(isItem) : []
  } catch {
    return []
  }
}

export const useNotificationCenterStore = defineStore('notification-center', () => {
  const items = ref<NotificationCenterItem[]>(readStoredItems())

  function write() {
    try {
      const newest = [...items.value]
        .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt))
        .slice(0, STORED_LIMIT)
      const keep = new Set(newest.map((i) => i.id))
      localStorage.setItem(
        NOTIFICATION_CENTER_STORAGE_KEY,
        JSON.stringify(items.value.filter((i) => keep.has(i.id))),
      )
    } catch (err) {
      console.warn('[notification-center] could not store the notification centre', err)
    }
  }

  const orderedItems = computed(() =>
    [...items.value].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt)),
  )
  const unreadCount = computed(() => items.value.filter((i) => i.readAt === null).length)

  function enqueueBusinessFailure(source: string, title: string, message: string, dedupeKey?: string) {
    return enqueueFolded('business_failure', source, title, message, dedupeKey)
  }

  function enqueueNotice(source: string, title: string, message: string, dedupeKey?: string) {
    return enqueueFolded('notice', source, title, message, dedupeKey)
  }

  function enqueueFolded(kind: 'business_failure' | 'notice', source: string, title: string, message: string, dedupeKey?: string) {
    const key = dedupeKey || `${source}:${message}`
    const now = Date.now()
    const index = items.value.findIndex(
      (i) => i.kind === kind && i.dedupeKey === key && now - Date.parse(i.createdAt) <= FOLD_WINDOW_MS,
    )
    let entry: NotificationCenterItem
    if (index >= 0) {
      const prev = items.value[index]!
      entry = {
        ...prev,
        title,
        message,
        source,
        createdAt: new Date(now).toISOString(),
        readAt: null,
        occurrenceCount: prev.occurrenceCount + 1,
      }
      const next = [...items.value]
      next[index] = entry
      items.value = next
    } else {
      entry = {
        id: makeId(),
        kind,
        title,
        message,
        createdAt: new Date(now).toISOString(),
        readAt: null,
        dedupeKey: key,
        occurrenceCount: 1,
        source,
      }
      items.value = [...items.value, entry]
    }
    write()
    return entry
  }

  function enqueueSentimentPrompt(sessionId: string, title: string, projectName: string, detectedAt: string) {
    const existing = items.value.find((i) => i.kind === 'sentiment_prompt' && i.sessionId === sessionId)
    if (existing) return existing
    const entry: NotificationCenterItem = {
      id: makeId(),
      kind: 'sentiment_prompt',
      title: 'Session feedback',
      message: title,
      createdAt: new Date().toISOString(),
      readAt: null,
      dedupeKey: `sentiment:${sessionId}`,
      occurrenceCount: 1,
      sessionId,
      projectName,
      detectedAt,
    }
    items.value = [...items.value, entry]
    write()
    return entry
  }

  function markAllRead() {
    const stamp = new Date().toISOString()
    let changed = false
    items.value = items.value.map((i) => {
      if (i.readAt !== null) return i
      changed = true
      return { ...i, readAt: stamp }
    })
    if (changed) write()
  }

  function findById(id: string) {
    return items.value.find((i) => i.id === id) ?? null
  }

  function dismiss(id: string) {
    const before = items.value.length
    items.value = items.value.filter((i) => i.id !== id)
    if (items.value.length !== before) write()
  }

  function dismissMany(ids: string[]) {
    if (!ids.length) return
    const drop = new Set(ids)
    items.value = items.value.filter((i) => !drop.has(i.id))
    write()
  }

  function dismissSentimentBySessionId(sessionId: string) {
    const before = items.value.length
    items.value = items.value.filter((i) => !(i.kind === 'sentiment_prompt' && i.sessionId === sessionId))
    if (items.value.length !== before) write()
  }

  return {
    items,
    orderedItems,
    unreadCount,
    enqueueBusinessFailure,
    enqueueNotice,
    enqueueSentimentPrompt,
    markAllRead,
    findById,
    dismiss,
    dismissMany,
    dismissSentimentBySessionId,
  }
})
