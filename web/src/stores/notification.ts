import { defineStore } from 'pinia'
import { computed } from 'vue'
import type { SessionSentimentPrompt } from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { useNotificationCenterStore, type NotificationCenterItem } from '@/layout/stores/notification-center'
import type { Sentiment } from '@/client/records'
import { useSessionStore } from './session'
import { injectClient } from './support'

export const SENTIMENT_DISMISSALS_KEY = 'quorvane.desktop.sentiment-prompt-dismissals.v1'
const POLL_INTERVAL_MS = 30_000
const PROMPT_EXPIRY_MS = 24 * 3_600_000
const CLOCK_JUMP_MS = 60_000
const DEFAULT_LIMIT = 25

export type DismissReason = 'manual' | 'auto_expired'
type DismissalRecord = Record<string, { dismissedAt: string; reason: DismissReason }>

function readDismissals(): DismissalRecord {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SENTIMENT_DISMISSALS_KEY) ?? '{}')
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
    const out: DismissalRecord = {}
    for (const [id, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (value && typeof value === 'object' && !Array.isArray(value)) out[id] = value as DismissalRecord[string]
    }
    return out
  } catch {
    return {}
  }
}

export const useNotificationStore = defineStore('notification', () => {
  const client = injectClient()
  const center = useNotificationCenterStore()
  const errors = useErrorStore()
  const sessions = useSessionStore()
  const dismissals: DismissalRecord = readDismissals()
  let polling: Promise<void> | null = null
  let timer: ReturnType<typeof setInterval> | null = null
  let lastTickAt = 0

  const notificationItems = computed(() => center.orderedItems)
  const unreadCount = computed(() => center.unreadCount)

  const isPrompt = (item: NotificationCenterItem | null): item is NotificationCenterItem & { sessionId: string } =>
    !!item && item.kind === 'sentiment_prompt' && typeof item.sessionId === 'string'

  function remember(sessionId: string, reason: DismissReason) {
    dismissals[sessionId] = { dismissedAt: new Date().toISOString(), reason }
    try {
      localStorage.setItem(SENTIMENT_DISMISSALS_KEY, JSON.stringify(dismissals))
    } catch (err) {
      console.warn('[notification] could not store the prompt dismissals', err)
    }
  }

  async function runPoll(limit: number) {
    try {
      const prompts: SessionSentimentPrompt[] = await client.listPendingSessionSentimentPrompts(limit)
      const kept = new Set<string>()
      for (const prompt of prompts) {
        const sessionId = prompt.sessionId
        if (dismissals[sessionId]) {
          center.dismissSentimentBySessionId(sessionId)
          continue
        }
        const detected = Date.parse(prompt.detectedAt)
        if (Number.isFinite(detected) && Date.now() - detected >= PROMPT_EXPIRY_MS) {
          await client.dismissSessionSentimentPrompt(sessionId, 'auto_expired')
          remember(sessionId, 'auto_expired')
          center.dismissSentimentBySessionId(sessionId)
          continue
        }
        kept.add(sessionId)
        center.enqueueSentimentPrompt(sessionId, prompt.title, prompt.projectName ?? '', prompt.detectedAt)
      }
      const stale = center.items.filter((i) => isPrompt(i) && !kept.has(i.sessionId!)).map((i) => i.id)
      center.dismissMany(stale)
    } catch (err) {
      errors.report('notification', err, { taskContext: 'background' })
    }
  }

  /** One request at a time: a poll asked for while one runs joins it. */
  function pollPendingSentimentPrompts(limit = DEFAULT_LIMIT): Promise<void> {
    if (polling) return polling
    polling = runPoll(limit).finally(() => {
      polling = null
    })
    return polling
  }

  function dropPrompt(item: NotificationCenterItem & { sessionId: string }) {
    center.dismiss(item.id)
    center.dismissSentimentBySessionId(item.sessionId)
  }

  async function voteSentimentNotification(id: string, sentiment: Sentiment) {
    const item = center.findById(id)
    if (!isPrompt(item)) return
    try {
      await sessions.setSentimentVote(item.sessionId, sentiment)
    } catch (err) {
      errors.report('notification', err, {
        kind: 'business',
        title: 'Sentiment vote failed',
        dedupeKey: `sentiment-vote:${item.sessionId}`,
      })
      throw err
    }
    dropPrompt(item)
    await pollPendingSentimentPrompts()
  }

  async function dismissSentimentNotification(id: string, reason: DismissReason = 'manual', options: { skipPoll?: boolean } = {}) {
    const item = center.findById(id)
    if (!item) return
    if (!isPrompt(item)) {
      center.dismiss(id)
      return
    }
    try {
      await client.dismissSessionSentimentPrompt(item.sessionId, reason)
    } catch (err) {
      errors.report('notification', err, {
        kind: 'business',
        title: 'Sentiment prompt dismiss failed',
        dedupeKey: `sentiment-dismiss:${item.sessionId}`,
      })
      throw err
    }
    remember(item.sessionId, reason)
    dropPrompt(item)
    if (!options.skipPoll) await pollPendingSentimentPrompts()
  }

  async function dismissNotification(id: string) {
    const item = center.findById(id)
    if (isPrompt(item)) await dismissSentimentNotification(id, 'manual')
    else center.dismiss(id)
  }

  async function dismissAllNotifications() {
    for (const item of center.items.filter(isPrompt)) {
      // A failure was reported by the dismissal itself; the other prompts still go.
      await dismissSentimentNotification(item.id, 'manual', { skipPoll: true }).catch(() => {})
    }
    center.dismissMany(center.items.filter((i) => !isPrompt(i)).map((i) => i.id))
  }

  function markNotificationCenterRead() {
    center.markAllRead()
  }

  function startSentimentPromptPolling() {
    if (timer !== null) return
    lastTickAt = Date.now()
    timer = setInterval(() => {
      const now = Date.now()
      const elapsed = now - lastTickAt
      lastTickAt = now
      if (elapsed > CLOCK_JUMP_MS) return
      void pollPendingSentimentPrompts()
    }, POLL_INTERVAL_MS)
    void pollPendingSentimentPrompts()
  }

  function stopSentimentPromptPolling() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  return {
    notificationItems, unreadCount, pollPendingSentimentPrompts, voteSentimentNotification, dismissSentimentNotification,
    dismissNotification, dismissAllNotifications, markNotificationCenterRead, startSentimentPromptPolling,
    stopSentimentPromptPolling,
  }
})
