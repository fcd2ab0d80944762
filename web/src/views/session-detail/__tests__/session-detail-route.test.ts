import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'
import { createBrowserPreviewClient } from '@/client/preview/browser-preview-client'
import { useBootstrapStore } from '@/stores/bootstrap'
import SessionDetailRoute from '../SessionDetailRoute.vue'

// The preview's answers still outstanding.
const outstanding = new Set<Promise<unknown>>()

// The preview client answers every command the route and its tabs send; the spies count them.
function countingClient() {
  const client = createBrowserPreviewClient()
  const calls = client as unknown as Record<string, unknown>
  for (const [name, command] of Object.entries(calls)) {
    if (typeof command !== 'function') continue
    calls[name] = (...args: unknown[]) => {
      const answer = (command as (...a: unknown[]) => unknown).apply(client, args)
      if (answer instanceof Promise) {
        outstanding.add(answer)
        const done = () => outstanding.delete(answer)
        answer.then(done, done)
      }
      return answer
    }
  }
  for (const name of ['getSessionDetailSnapshot', 'getSessionAnalysisState', 'getSessionAnalysisAgentsFile', 'startSessionAnalysis'] as const) {
    vi.spyOn(client, name)
  }
  return client
}

// The preview answers after its own short delays, and an answer may lead to the next command:
// waits until none is outstanding.
async function settle() {
  for (;;) {
    await flushPromises()
    if (outstanding.size === 0) return
    await Promise.allSettled([...outstanding])
  }
}

async function openSession(client: DesktopClient) {
  const pinia = createPinia()
  const wrapper = mount(SessionDetailRoute, {
    props: { id: 'session-1' },
    global: {
      plugins: [pinia],
      provide: { [DESKTOP_CLIENT_KEY as symbol]: client },
      stubs: { RouterLink: true, OverviewTab: true, SessionToolsView: true, SessionConversationView: true },
    },
  })
  useBootstrapStore().setState({ canAnalyze: true } as never)
  await settle()
  await wrapper.get('[data-testid="session-detail-tab-analysis"]').trigger('mousedown', { button: 0 })
  await settle()
  return wrapper
}

describe('session detail route', () => {
  it('one open loads the snapshot, the analysis state and the instructions file once each, and the pane shows them', async () => {
    const client = countingClient()
    const wrapper = await openSession(client)
    expect(wrapper.find('[data-testid="session-analysis-pane"]').exists()).toBe(true)
    expect(client.getSessionDetailSnapshot).toHaveBeenCalledTimes(1)
    expect(client.getSessionAnalysisState).toHaveBeenCalledTimes(1)
    expect(client.getSessionAnalysisAgentsFile).toHaveBeenCalledTimes(1)
    expect(wrapper.get('[data-testid="analysis-status"]').text()).toBe('completed')
    expect(wrapper.findAll('[data-testid="analysis-turn"]')).toHaveLength(2)
    expect(wrapper.get('[data-testid="analysis-show-agents"]').attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })

  it("the pane's run starts the analysis through the route, which then reads the new instructions file", async () => {
    const client = countingClient()
    const wrapper = await openSession(client)
    await wrapper.get('[data-testid="analysis-run"]').trigger('click')
    await flushPromises()
    expect(client.startSessionAnalysis).toHaveBeenCalledWith('session-1')
    expect(client.getSessionAnalysisAgentsFile).toHaveBeenCalledTimes(2)
    expect(wrapper.get('[data-testid="analysis-status"]').text()).toBe('running')
    wrapper.unmount()
  })
})
