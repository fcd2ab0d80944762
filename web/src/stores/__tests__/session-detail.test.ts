import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useSessionStore } from '../session'
import { type Handlers, withClient } from './fake-client'

const storeWith = (client: Handlers) => withClient(client, () => useSessionStore())

const snapshotOf = (id: string) => ({ session: { id }, sentimentVote: null }) as never

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('session store: detail', () => {
  it('a vote lands in the loaded snapshot; a clear removes it; a failed vote is a business failure', async () => {
    const vote = { sessionId: 's1', sentiment: 'positive', votedAt: 't', updatedAt: 't' }
    let fail = false
    const store = storeWith({
      getSessionDetailSnapshot: async (id: string) => snapshotOf(id),
      setSessionSentimentVote: async () => {
        if (fail) throw new Error('database is busy')
        return vote
      },
      clearSessionSentimentVote: async () => null,
    })
    await store.loadDetail('s1')
    await store.setSentimentVote('s1', 'positive')
    expect(store.detailSnapshot?.sentimentVote).toEqual(vote)
    await store.clearSentimentVote('s1')
    expect(store.detailSnapshot?.sentimentVote).toBeNull()
    fail = true
    await expect(store.setSentimentVote('s1', 'negative')).rejects.toThrow('database is busy')
    expect(store.detailSnapshot?.sentimentVote).toBeNull()
    expect(useNotificationCenterStore().orderedItems.map((i) => i.title)).toEqual(['Session sentiment vote failed'])
  })

  it('moving to another session while a load runs shows the newer one, whatever answers first', async () => {
    const pending = new Map<string, (v: unknown) => void>()
    const store = storeWith({
      getSessionDetailSnapshot: (id: string) => new Promise((resolve) => pending.set(id, resolve)) as never,
    })
    const first = store.loadDetail('a')
    void store.loadDetail('a') // the same session again is dropped
    const second = store.loadDetail('b')
    pending.get('b')!(snapshotOf('b'))
    await second
    pending.get('a')!(snapshotOf('a'))
    await first
    expect([store.currentSession?.id, store.isDetailLoading, pending.size]).toEqual(['b', false, 2])
  })

  it('a failed load keeps the shown snapshot and records the message', async () => {
    let fail = false
    const store = storeWith({
      getSessionDetailSnapshot: async (id: string) => {
        if (fail) throw 'Query returned no rows'
        return snapshotOf(id)
      },
    })
    await store.loadDetail('s1')
    fail = true
    await store.loadDetail('s2')
    expect([store.currentSession?.id, store.detailError]).toEqual(['s1', 'Query returned no rows'])
  })
})
