import { defineStore } from 'pinia'
import { computed } from 'vue'
import { useErrorStore } from '@/layout/stores/error'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useSessionStore } from './session'
import { injectClient, startWallClockInterval } from './support'

const DISMISSED_STORAGE_KEY = 'quorvane.desktop.sentiment-prompt-dismissals.v1'

function rememberDismissal(sessionId: string) {
  try {
    const raw = localStorage.getItem(DISMISSED_STORAGE_KEY)
    const parsed: unknown = raw ? JSON.parse(raw) : {}
    const map = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {}
    map[sessionId] = new Date().toISOString()
    localStorage.setItem(DISMISSED_STORAGE_KEY, JSON.stringify(map))
  } catch {
    // Remembering is a convenience; the native side keeps the dismissal.
  }
}

export const useNotificationStore = defineStore('notification', () => {
  const client = injectClient()
  const center = useNotificationCenterStore()
  const errors = useErrorStore()
  const sessions = useSessionStore()
  let stopTimer: (() => void) | null = null

  const notificationItems = computed(() => center.orderedItems)
  const unreadCount = computed(() => center.unreadCount)

  async function pollPrompts() {
    try {
      const prompts = await client.listPendingSessionSentimentPrompts(25)
      const pending = new Set(prompts.map((p) => p.sessionId))
      for (const p of prompts) center.enqueueSentimentPrompt(p.sessionId, p.title ?? '', p.projectName ?? '', p.detectedAt)
      for (const item of center.items) {
        if (item.kind === 'sentiment_prompt' && item.sessionId && !pending.has(item.sessionId)) {
          center.dismissSentimentBySessionId(item.sessionId)
        }
      }
    } catch (err) {
      errors.report('notification', err, { taskContext: 'background' })
    }
  }

  function startSentimentPromptPolling() {
    if (stopTimer) return
    stopTimer = startWallClockInterval(() => void pollPrompts(), 30_000)
    void pollPrompts()
  }

  function stopSentimentPromptPolling() {
    stopTimer?.()
    stopTimer = null
  }

  function markNotificationCenterRead() {
    center.markAllRead()
  }

  async function dismissPrompt(sessionId: string, id: string) {
    try {
      await client.dismissSessionSentimentPrompt(sessionId, 'manual')
    } catch (err) {
      errors.report('notification', err, {
        kind: 'business',
        title: 'Sentiment prompt dismiss failed',
        dedupeKey: `sentiment-dismiss:${sessionId}`,
      })
      throw err
    }
    rememberDismissal(sessionId)
    center.dismiss(id)
    center.dismissSentimentBySessionId(sessionId)
  }

  async function dismissNotification(id: string) {
    const item = center.findById(id)
    if (!item) return
    if (item.kind === 'sentiment_prompt' && item.sessionId) {
      await dismissPrompt(item.sessionId, id)
      await pollPrompts()
      return
    }
    center.dismiss(id)
  }

  async function dismissAllNotifications() {
    for (const item of center.items.filter((i) => i.kind === 'sentiment_prompt')) {
      if (item.sessionId) await dismissPrompt(item.sessionId, item.id)
    }
    center.dismissMany(center.items.filter((i) => i.kind !== 'sentiment_prompt').map((i) => i.id))
  }

  async function voteSentimentNotification(id: string, vote: 'positive' | 'negative') {
    const item = center.findById(id)
    if (!item || item.kind !== 'sentiment_prompt' || !item.sessionId) return
    const sessionId = item.sessionId
    try {
      await sessions.setSentimentVote(sessionId, vote)
    } catch (err) {
      errors.report('notification', err, {
        kind: 'business',
        title: 'Sentiment vote failed',
        dedupeKey: `sentiment-vote:${sessionId}`,
      })
      throw err
    }
    center.dismiss(id)
    center.dismissSentimentBySessionId(sessionId)
    await pollPrompts()
  }

  return {
    notificationItems, unreadCount, startSentimentPromptPolling, stopSentimentPromptPolling, markNotificationCenterRead,
    dismissNotification, dismissAllNotifications, voteSentimentNotification, pollPrompts,
  }
})
