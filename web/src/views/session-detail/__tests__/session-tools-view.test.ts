import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'
import type { SessionToolsToolCall } from '@/client/records'
import SessionToolsView from '../tools/SessionToolsView.vue'
import { filterCalls, groupCalls, toolRows } from '../tools/tools-logic'

function call(callId: string, extra: Partial<SessionToolsToolCall> = {}): SessionToolsToolCall {
  return {
    callId,
    turnId: null,
    turnNumber: 1,
    timestamp: null,
    wrapperTool: 'exec_command',
    rawCommand: null,
    operationIntent: 'rg',
    intentCategory: 'discover',
    durationMs: 2500,
    outputBytes: 10,
    status: 'success',
    argumentsPreview: '{"cmd":"rg"}',
    outputPreview: 'short preview',
    continuesCallId: null,
    ...extra,
  }
}

// A tools answer holding `toolCalls` and no aggregates.
const snapshot = (toolCalls: SessionToolsToolCall[]) => ({
  summary: { totalToolCalls: toolCalls.length, uniqueIntents: 1, mostUsedIntent: 'rg', longestRunningIntent: null },
  wrapperAggregates: [],
  intentAggregates: [],
  categoryAggregates: [],
  toolCalls,
})

const calls = [
  call('c1', { turnNumber: 1 }),
  call('c2', { turnNumber: 2, operationIntent: 'npm test', intentCategory: 'execute' }),
  call('c3', { turnNumber: 3, intentCategory: null }),
  call('c4', { turnNumber: 1 }),
]

describe('tools tab filtering and grouping', () => {
  it('a category filter drops calls without a category; search reads the previews only', () => {
    expect(filterCalls(calls, ['discover'], '').map((c) => c.callId)).toEqual(['c1', 'c4'])
    expect(filterCalls(calls, [], '  NPM ').map((c) => c.callId)).toEqual(['c2'])
    expect(filterCalls(calls, [], 'beyond-the-preview')).toEqual([])
  })

  it('groups in the order of their first call', () => {
    expect(groupCalls(calls, 'turn').map((g) => [g.name, g.calls.map((c) => c.callId)])).toEqual([
      ['Turn 1', ['c1', 'c4']],
      ['Turn 2', ['c2']],
      ['Turn 3', ['c3']],
    ])
    expect(groupCalls(calls, 'category').map((g) => g.name)).toEqual(['discover', 'execute', 'other'])
  })

  it('flattens groups into rows: a header row per group unless ungrouped, the last call of each group marked', () => {
    const shape = (rows: ReturnType<typeof toolRows>) =>
      rows.map((r) => (r.kind === 'header' ? `# ${r.groupName}` : `${r.call.callId}${r.endsGroup ? ' end' : ''}`))
    expect(shape(toolRows(groupCalls(calls, 'turn'), true))).toEqual(['# Turn 1', 'c1', 'c4 end', '# Turn 2', 'c2 end', '# Turn 3', 'c3 end'])
    expect(shape(toolRows(groupCalls(calls, 'none'), false))).toEqual(['c1', 'c2', 'c3', 'c4 end'])
  })
})

function mountView(preset: { category: string; nonce: number } | null = null) {
  const detail = vi.fn(async (_s: string, callId: string) => ({ callId, arguments: '{"cmd":"rg","full":true}', output: 'the full output text' }))
  const client = {
    getSessionToolsSnapshot: vi.fn(async () => ({
      summary: { totalToolCalls: 4, uniqueIntents: 2, mostUsedIntent: 'rg', longestRunningIntent: null },
      wrapperAggregates: [],
      intentAggregates: [],
      categoryAggregates: [],
      toolCalls: calls,
    })),
    getSessionToolCallDetail: detail,
  } as unknown as DesktopClient
  const wrapper = mount(SessionToolsView, {
    props: { sessionId: 's1', drilldownPreset: preset },
    global: { provide: { [DESKTOP_CLIENT_KEY as symbol]: client } },
    attachTo: document.body,
  })
  return { wrapper, detail }
}

describe('SessionToolsView', () => {
  it('applies a drill-down once per nonce; a new nonce clears the search typed in between', async () => {
    const { wrapper } = mountView({ category: ' execute ', nonce: 1 })
    await flushPromises()
    const ids = () => wrapper.findAll('[data-testid^="session-tools-call-"]').map((w) => w.attributes('data-testid'))
    expect(ids()).toEqual(['session-tools-call-c2'])
    expect(wrapper.get('[data-testid="session-tools-group-by-trigger"]').text()).toBe('Intent')
    await wrapper.get('input').setValue('zzz')
    await wrapper.setProps({ drilldownPreset: { category: 'execute', nonce: 1 } })
    expect(wrapper.text()).toContain('No tool calls match the current filters.')
    await wrapper.setProps({ drilldownPreset: { category: 'execute', nonce: 2 } })
    expect(ids()).toEqual(['session-tools-call-c2'])
    wrapper.unmount()
  })

  it('fetches a call detail once across expand, collapse and expand; shows the summary and seconds under a minute', async () => {
    const { wrapper, detail } = mountView()
    await flushPromises()
    expect(wrapper.get('[data-testid="session-tools-summary"]').text()).toContain('Longest runtime—')
    const card = () => wrapper.get('[data-testid="session-tools-call-c1"]')
    expect(card().text()).toContain('2.5s')
    const button = () => card().findAll('button').find((b) => ['Expand', 'Collapse'].includes(b.text()))!
    await button().trigger('click')
    await flushPromises()
    expect(card().text()).toContain('the full output text')
    await button().trigger('click')
    await button().trigger('click')
    await flushPromises()
    expect(detail).toHaveBeenCalledTimes(1)
    // The full text was fetched, but the search still reads previews only.
    await wrapper.get('input').setValue('full output')
    expect(wrapper.text()).toContain('No tool calls match the current filters.')
    wrapper.unmount()
  })

  it('a new revision puts the stored calls in place: filters, search and the opened call stay, whose detail is asked again', async () => {
    let stored = calls
    let output = 'the output so far'
    const tools = vi.fn(async () => snapshot(stored))
    const detail = vi.fn(async (_s: string, callId: string) => ({ callId, arguments: '{}', output }))
    const client = { getSessionToolsSnapshot: tools, getSessionToolCallDetail: detail } as unknown as DesktopClient
    const wrapper = mount(SessionToolsView, {
      props: { sessionId: 's1', revision: 0 },
      global: { provide: { [DESKTOP_CLIENT_KEY as symbol]: client } },
      attachTo: document.body,
    })
    await flushPromises()
    await wrapper.get('[data-testid="session-tools-category-discover"]').trigger('click')
    const card = () => wrapper.get('[data-testid="session-tools-call-c1"]')
    await card().findAll('button').find((b) => b.text() === 'Expand')!.trigger('click')
    await flushPromises()
    expect(card().text()).toContain('the output so far')

    stored = [...calls, call('c5', { turnNumber: 4 }), call('c6', { turnNumber: 4, intentCategory: 'execute' })]
    output = 'the output grown'
    await wrapper.setProps({ revision: 1 })
    // Nothing in between shows a loading state.
    expect(wrapper.text()).not.toContain('Loading tools')
    await flushPromises()
    const ids = wrapper.findAll('[data-testid^="session-tools-call-c"]').map((w) => w.attributes('data-testid')!.slice('session-tools-call-'.length))
    expect(ids).toEqual(['c1', 'c4', 'c5'])
    expect(wrapper.get('[data-testid="session-tools-summary"]').text()).toContain('Tool calls6')
    expect(card().text()).toContain('the output grown')
    expect(detail).toHaveBeenCalledTimes(2)
    wrapper.unmount()
  })

  it('a revision that arrives while the list is first loaded is read after that load, not dropped', async () => {
    let answerFirst!: () => void
    const tools = vi.fn(async () => snapshot([...calls, call('c5')]))
    tools.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = () => resolve(snapshot(calls)))))
    const client = { getSessionToolsSnapshot: tools } as unknown as DesktopClient
    const wrapper = mount(SessionToolsView, {
      props: { sessionId: 's1', revision: 0 },
      global: { provide: { [DESKTOP_CLIENT_KEY as symbol]: client } },
    })
    // Capture stores another call before the first load answers with the calls read before it.
    await wrapper.setProps({ revision: 1 })
    answerFirst()
    await flushPromises()
    expect(wrapper.findAll('[data-testid^="session-tools-call-c"]')).toHaveLength(5)
    expect(tools).toHaveBeenCalledTimes(2)
    wrapper.unmount()
  })

  it('a long session draws its first calls before the rest; a filter meanwhile waits for all of them', async () => {
    let answerAll!: () => void
    const summarised = (toolCalls: SessionToolsToolCall[]) => ({
      summary: { totalToolCalls: 4, uniqueIntents: 2, mostUsedIntent: 'rg', longestRunningIntent: null },
      wrapperAggregates: [],
      intentAggregates: [],
      categoryAggregates: [],
      toolCalls,
    })
    const tools = vi.fn((_s: string, limit?: number) =>
      limit === undefined ? new Promise((resolve) => (answerAll = () => resolve(summarised(calls)))) : Promise.resolve(summarised(calls.slice(0, limit))),
    )
    const client = { getSessionToolsSnapshot: tools } as unknown as DesktopClient
    const wrapper = mount(SessionToolsView, {
      props: { sessionId: 's1', callCount: 5000 },
      global: { provide: { [DESKTOP_CLIENT_KEY as symbol]: client } },
    })
    await flushPromises()
    // The rest is asked for once the first calls are on screen.
    expect(tools.mock.calls.map((c) => c[1])).toEqual([60])
    expect(wrapper.findAll('[data-testid^="session-tools-call-"]')).toHaveLength(4)
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    expect(tools.mock.calls.map((c) => c[1])).toEqual([60, undefined])
    await wrapper.get('[data-testid="session-tools-category-discover"]').trigger('click')
    expect(wrapper.find('[data-testid="session-tools-waiting"]').exists()).toBe(true)
    answerAll()
    await flushPromises()
    expect(wrapper.find('[data-testid="session-tools-waiting"]').exists()).toBe(false)
    expect(wrapper.findAll('[data-testid^="session-tools-call-"]').map((w) => w.attributes('data-testid'))).toEqual([
      'session-tools-call-c1',
      'session-tools-call-c4',
    ])
    wrapper.unmount()
  })
})
