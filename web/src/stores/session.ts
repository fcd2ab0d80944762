import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { injectClient } from './support'
import type { SessionDetailSnapshot, SessionSentimentVote } from './session-detail-records'

export const useSessionStore = defineStore('session', () => {
  const client = injectClient()
  const errors = useErrorStore()

  // --- the detail of the session the detail screen shows ---
  const detailSnapshot = shallowRef<SessionDetailSnapshot | null>(null)
  const isDetailLoading = ref(false)
  const detailError = ref<string | null>(null)
  const currentSession = computed(() => detailSnapshot.value?.session ?? null)
  let inFlightId: string | null = null

  /**
   * A silent load (after a relink) keeps the screen as it is while it runs. A
   * second load of the same session while one runs is dropped; a load of
   * another session goes ahead and the older answer is discarded when it
   * arrives, so moving quickly between sessions never shows the wrong one.
   */
  async function loadDetail(sessionId: string, silent = false) {
    if (inFlightId === sessionId) return
    inFlightId = sessionId
    if (!silent) isDetailLoading.value = true
    detailError.value = null
    try {
      const snapshot = (await client.getSessionDetailSnapshot(sessionId)) as SessionDetailSnapshot
      if (inFlightId === sessionId) detailSnapshot.value = snapshot
    } catch (err) {
      if (inFlightId === sessionId) detailError.value = messageOf(err)
      errors.report('session', err)
    } finally {
      if (inFlightId === sessionId) {
        inFlightId = null
        isDetailLoading.value = false
      }
    }
  }

  function clearDetail() {
    detailSnapshot.value = null
    detailError.value = null
  }

  function applySentimentVote(vote: SessionSentimentVote | null, sessionId = vote?.sessionId) {
    const snap = detailSnapshot.value
    if (snap && snap.session.id === sessionId) detailSnapshot.value = { ...snap, sentimentVote: vote }
  }

  async function setSentimentVote(sessionId: string, sentiment: 'positive' | 'negative') {
    try {
      const vote = (await client.setSessionSentimentVote(sessionId, sentiment)) as SessionSentimentVote
      applySentimentVote(vote, sessionId)
      return vote
    } catch (err) {
      errors.report('session', err, { kind: 'business', title: 'Session sentiment vote failed' })
      throw err
    }
  }

  async function clearSentimentVote(sessionId: string) {
    try {
      await client.clearSessionSentimentVote(sessionId)
      applySentimentVote(null, sessionId)
    } catch (err) {
      errors.report('session', err, { kind: 'business', title: 'Session sentiment clear failed' })
      throw err
    }
  }

  return {
    detailSnapshot,
    isDetailLoading,
    detailError,
    currentSession,
    loadDetail,
    clearDetail,
    applySentimentVote,
    setSentimentVote,
    clearSentimentVote,
  }
})
