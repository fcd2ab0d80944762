import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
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

const cloudUi = (extra: Record<string, unknown> = {}) => ({
  syncState: 'healthy', historyStatusLabel: 'Sync healthy', canShowCloudHistory: true, canLoadCloudSessions: true,
  shouldPrefetchCloudSessions: false, canRunCloudSync: true, pendingUploadCount: 1, failedUploadCount: 0, projectedUploadCount: 2, ...extra,
})
const cloudProps = (extra: Record<string, unknown> = {}): any => ({
  ui: cloudUi(), sessions: [], detail: null, isLoading: false, isLoadingDetail: false, isRestoring: false, isRunningOutbox: false,
  errorMessage: null, ...extra,
})
const cloudSession = (id: string, sessionId = `session-${id}`) => ({
  cloudManifestId: id, sessionId, sessionVersionSha256: 'f'.repeat(64), startedAt: '2026-04-03T09:00:00Z', updatedAt: null,
  committedAt: null, projectedAt: null, projectionStatus: 'projected', isCanonicalVersion: id === 'm1', turnCount: 1, toolCallCount: 4,
  localTitle: null as string | null, localProjectName: null as string | null,
})

function mountView(sessions: ReturnType<typeof session>[]) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
  return mount(SessionBrowserView, {
    global: { plugins: [router], stubs: { SessionTokenUsageCard: true, SessionSentimentPieCard: true } },
    props: {
      snapshot: snapshot(sessions) as any, isLoading: false, errorMessage: '', isAnalyzing: false, canAnalyze: true,
      scrollContainer: null, cloud: cloudProps(),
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

describe('sessions page: cloud history', () => {
  async function cloudTab(cloud: Record<string, unknown>) {
    const w = mountView([])
    await w.setProps({ cloud: cloudProps(cloud) })
    await w.find('[data-testid="session-history-scope-cloud"]').trigger('click')
    // The rows are drawn from the frame after the panel's.
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await nextTick()
    return w
  }
  const at = (w: ReturnType<typeof mount>, id: string) => w.find(`[data-testid="cloud-history-${id}"]`)

  it.each([
    ['a team workspace', { ui: cloudUi({ canShowCloudHistory: false, canLoadCloudSessions: false }) }, 'unavailable', 'Cloud history unavailable'],
    ['a load running', { isLoading: true }, 'loading', 'Loading cloud sessions…'],
    ['an empty cloud', {}, 'empty', 'No cloud sessions yet'],
  ])('%s shows its state', async (_label, cloud, id, text) => {
    const w = await cloudTab(cloud)
    expect(at(w, id).text()).toContain(text)
    expect(at(w, 'list').exists()).toBe(false)
  })

  it('selects the first row, keeps a selection still listed, and names and errors from the cloud stay text', async () => {
    const hostile = '<img src=x onerror="window.pwned=1">'
    const w = await cloudTab({ sessions: [cloudSession('m1', hostile), cloudSession('m2')], errorMessage: '<b>denied</b>' })
    expect(w.emitted('load-cloud-sessions')).toHaveLength(1)
    expect(w.emitted('cloud-select')).toEqual([['m1']])
    expect(w.findAll('[data-testid="cloud-history-row-session"]')[0]!.text()).toBe(hostile)
    expect(w.find('img').exists()).toBe(false)
    expect(at(w, 'error').text()).toBe('<b>denied</b>')
    expect(w.text()).toContain('Cloud sessions (2)')
    expect(w.text()).toContain('Tool calls 4')

    await w.findAll('[data-testid="cloud-history-row"]')[1]!.trigger('keydown', { key: 'Enter' })
    await w.setProps({ cloud: cloudProps({ sessions: [cloudSession('m0'), cloudSession('m1', hostile), cloudSession('m2')] }) })
    expect(w.emitted('cloud-select')).toEqual([['m1'], ['m2']])
    await w.setProps({ cloud: cloudProps({ sessions: [cloudSession('m9')] }) })
    expect(w.emitted('cloud-select')!.at(-1)).toEqual(['m9'])
  })

  it('a continued session is one row named from the local list; its versions are picked in the detail', async () => {
    const w = mountView([session('s1', 'Fix the parser')])
    const versions = [
      { ...cloudSession('m1', 's1'), updatedAt: '2026-04-03T09:00:00Z' },
      { ...cloudSession('m2', 's1'), updatedAt: '2026-04-03T11:00:00Z' },
      // Held on this machine but not among the page's loaded rows: named by the list's record.
      { ...cloudSession('m3'), localTitle: 'Tidy the docs', localProjectName: 'docs' },
    ]
    await w.setProps({ cloud: cloudProps({ sessions: versions, detail: { ...versions[1], committedAt: null, turns: [], toolCalls: [], vocabulary: {} } }) })
    await w.find('[data-testid="session-history-scope-cloud"]').trigger('click')
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await nextTick()
    const rows = w.findAll('[data-testid="cloud-history-row"]')
    expect(rows).toHaveLength(2)
    expect(rows[0]!.find('[data-testid="cloud-history-row-session"]').text()).toBe('Fix the parser')
    expect(rows[0]!.find('[data-testid="cloud-history-row-versions"]').text()).toBe('2 versions')
    expect(rows[0]!.find('[data-testid="cloud-history-row-facts"]').text()).toMatch(/^quorvane · Updated .* · Tool calls 3$/)
    expect(rows[1]!.find('[data-testid="cloud-history-row-session"]').text()).toBe('Tidy the docs')
    expect(rows[1]!.find('[data-testid="cloud-history-row-facts"]').text()).toMatch(/^docs · Updated .* · Turns 1 · Tool calls 4$/)
    expect(w.text()).toContain('Cloud sessions (2)')
    // The row opens the newest version; the detail offers the older one.
    expect(w.emitted('cloud-select')).toEqual([['m2']])
    expect(at(w, 'detail-title').text()).toBe('Fix the parser · quorvane')
    // The cloud projected no facts for it: the local count stands in, never a made-up zero.
    expect(at(w, 'detail-counts').text()).toBe('Tool calls: 3')
    const picks = w.findAll('[data-testid="cloud-history-detail-version"]')
    expect(picks.map((p) => p.attributes('aria-pressed'))).toEqual(['true', 'false'])
    await picks[1]!.trigger('click')
    expect(w.emitted('cloud-select')!.at(-1)).toEqual(['m1'])
  })

  it('the detail of the selected row restores it; the row buttons wait while a restore runs', async () => {
    const detail = { ...cloudSession('m1'), committedAt: null, turns: [{}, {}], toolCalls: [{}], vocabulary: {} }
    const w = await cloudTab({ sessions: [cloudSession('m1')], detail })
    expect(at(w, 'detail-counts').text()).toBe('Turns: 2 · Tool calls: 1')
    expect(at(w, 'detail').text()).toContain('Committed: Not available')
    await at(w, 'detail-restore').trigger('click')
    expect(w.emitted('cloud-restore')).toEqual([['m1']])
    await w.setProps({ cloud: cloudProps({ sessions: [cloudSession('m1')], detail, isRestoring: true }) })
    expect(at(w, 'row-restore').attributes('disabled')).toBeDefined()
    expect(at(w, 'restore-all').text()).toBe('Restoring…')
  })
})
