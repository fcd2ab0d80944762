import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { generateSessionDetail } from '@/fixtures/generators'
import SessionDetailView from '../SessionDetailView.vue'

afterEach(() => {
  vi.unstubAllGlobals()
})

const ID = '01997e76-d124-7592-9cac-2e8a7c3f1b09'

function mountHeader(session: Record<string, unknown>) {
  const snapshot = generateSessionDetail({ id: ID, title: 'Fix login', totalTokens: 0 } as never)
  Object.assign(snapshot.session, session)
  return mount(SessionDetailView, {
    props: {
      snapshot,
      analysisState: null,
      analysisAgentsFileContent: '',
      isLoading: false,
      isAnalysisLoading: false,
      errorMessage: '',
      canAnalyze: false,
      analysisErrorMessage: '',
    },
    global: { stubs: { RouterLink: true, OverviewTab: true, SessionToolsView: true, SessionConversationView: true, AnalysisTab: true } },
  })
}

describe('session detail header', () => {
  it.each([
    ['a current file', { models: ['gpt-5.5'], modelProvider: 'openai', modelProviderStated: true, planType: 'pro' }, ['Model: gpt-5.5', 'Provider: openai', 'Plan: pro']],
    // A 0.40 file names no provider: the store's default is not shown as if it did.
    ['a 0.40 file', { models: ['gpt-5-codex'], modelProvider: 'openai', modelProviderStated: false, planType: '' }, ['Model: gpt-5-codex']],
  ])('labels the run facts of %s', (_, session, facts) => {
    const wrapper = mountHeader(session)
    expect(wrapper.findAll('[data-testid="session-detail-run-fact"]').map((b) => b.text())).toEqual(facts)
  })

  it('a file that names no source shows no source badge', () => {
    expect(mountHeader({ source: 'vscode' }).get('[data-testid="session-detail-source-badge"]').text()).toBe('VS Code')
    expect(mountHeader({ source: '' }).find('[data-testid="session-detail-source-badge"]').exists()).toBe(false)
  })

  it('shows the whole session id and copies it', async () => {
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    const wrapper = mountHeader({})
    expect(wrapper.get('[data-testid="session-detail-id"]').text()).toBe(ID)
    const button = wrapper.get('[data-testid="session-detail-copy-id"]')
    expect(button.attributes('aria-label')).toBe('Copy session ID')
    await button.trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(ID)
    expect(button.attributes('aria-label')).toBe('Session ID copied')
  })
})
