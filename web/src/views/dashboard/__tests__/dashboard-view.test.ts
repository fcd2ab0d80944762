import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import type { DashboardSnapshot } from '@/client/records'
import DashboardView from '../DashboardView.vue'

vi.mock('vue-router', () => ({ useRouter: () => ({ push: vi.fn() }) }))

const mountView = (dashboard: Partial<DashboardSnapshot>, isCapturing = false) =>
  mount(DashboardView, {
    props: { bootstrap: null, dashboard: dashboard as DashboardSnapshot, errorMessage: '', runningAnalysisSessionIds: [], isCapturing },
    global: { plugins: [createPinia()], stubs: { UsageLimitsCard: true } },
  })

describe('DashboardView', () => {
  it('an empty home offers to capture the sessions now, and says so while it runs', async () => {
    const wrapper = mountView({ overview: { sessionCount: 0 } as never, recentSessions: [] })
    const button = wrapper.get('[data-testid="dashboard-capture-now"]')
    await button.trigger('click')
    expect(wrapper.emitted('capture')).toHaveLength(1)
    const busy = mountView({ recentSessions: [] }, true).get('[data-testid="dashboard-capture-now"]')
    expect([busy.text(), busy.attributes('disabled')]).toEqual(['Capturing sessions…', ''])
  })

  it('a project of sessions without usage data reads so', () => {
    const session = { id: 's1', title: 's1', projectName: 'desktop', cwd: '/d', updatedAt: null, totalTokens: 0, toolCalls: 3, overallDurationSeconds: 5, hasAnalysis: false }
    const wrapper = mountView({ recentSessions: [session] as never })
    expect(wrapper.get('[data-testid="dashboard-project-row"]').text()).toContain('no usage data')
    expect(wrapper.find('[data-testid="dashboard-capture-now"]').exists()).toBe(false)
  })
})
