import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import SessionBrowserView from '../sessions/SessionBrowserView.vue'

const session = (id: string, title: string) => ({
  id, title, cwd: `/home/dev/${id}`, projectName: 'quorvane', projectId: null, worktreeId: null, originator: 'codex_cli_rs',
  updatedAt: '2026-04-03T10:00:00Z', startedAt: null, importedAt: null, toolCalls: 3, totalTokens: 1000, outputBytes: 10,
  overallDurationSeconds: 60, modelProvider: 'openai', planType: 'plus', sentimentVote: null, predictedSentiment: null,
  predictedSentimentConfidence: null,
})
const snapshot = (sessions: ReturnType<typeof session>[]) => ({ sessions, repositoryOptions: [], providerOptions: [], tokenUsage: null })

function mountView(sessions: ReturnType<typeof session>[]) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
  return mount(SessionBrowserView, {
    global: { plugins: [router], stubs: { SessionTokenUsageCard: true, SessionSentimentPieCard: true } },
    props: {
      snapshot: snapshot(sessions) as any, isLoading: false, errorMessage: '', isAnalyzing: false, canAnalyze: true,
      scrollContainer: null, cloud: { signedIn: false, sessions: [], isLoading: false, errorMessage: '' },
    },
  })
}

afterEach(() => vi.useRealTimers())

describe('sessions page: the visible sessions', () => {
  it.each([
    // stored sessions, search, empty state shown, "Analyze all" enabled, ids it sends
    ['no search', [session('a', 'Fix the build'), session('b', 'Write docs')], '', null, true, ['a', 'b']],
    ['a search matching one', [session('a', 'Fix the build'), session('b', 'Write docs')], 'docs', null, true, ['b']],
    ['a search matching none', [session('a', 'Fix the build'), session('b', 'Write docs')], 'nothing like it', 'No sessions match', false, null],
    ['nothing stored', [], '', 'No Sessions Yet', false, null],
  ])('%s: the empty state, "Analyze all" and what it sends follow the listed sessions', async (_label, sessions, query, emptyTitle, enabled, sent) => {
    vi.useFakeTimers()
    const w = mountView(sessions)
    await flushPromises()
    if (query) {
      await w.find('[data-testid="users-search-shell"] input').setValue(query)
      vi.advanceTimersByTime(400)
      await flushPromises()
    }
    const empty = w.find('[data-testid="sessions-no-match"], [data-testid="sessions-empty"]')
    if (emptyTitle === null) expect(empty.exists()).toBe(false)
    else expect(empty.text()).toContain(emptyTitle)
    const analyzeAll = w.find('[data-testid="sessions-analyze-all"]')
    expect(analyzeAll.attributes('disabled') === undefined).toBe(enabled)
    await analyzeAll.trigger('click')
    expect(w.emitted('analyze-batch') ?? null).toEqual(sent === null ? null : [[sent]])
  })
})
