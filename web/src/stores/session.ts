import { defineStore } from 'pinia'
import { injectClient } from './support'

export const useSessionStore = defineStore('session', () => {
  const client = injectClient()

  function setSentimentVote(sessionId: string, sentiment: 'positive' | 'negative') {
    return client.setSessionSentimentVote(sessionId, sentiment)
  }

  return { setSentimentVote }
})
