import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { AnalysisThreadEventRecord, SessionAnalysisState } from '@/client/records'
import type { JsonRecord } from '@/client/types'
import SessionAnalysisPane from '../SessionAnalysisPane.vue'
import { blockEntries, displayCut, eventBlock } from '../analysis-blocks'

const event = (id: number, eventType: string, payload: JsonRecord, itemType: string | null = null) => ({
  id,
  turnIndex: 0,
  sequence: id,
  eventType,
  itemType,
  itemId: null,
  payload,
  createdAt: '2026-12-16T04:00:00.000+00:00',
})

// A partial state: the pane reads only these members.
function analysisState(status: string): SessionAnalysisState {
  return {
    sessionId: 's1',
    threadId: 'thread-1',
    status,
    lastTurnStartedAt: '2026-12-16T04:00:00.000+00:00',
    lastTurnCompletedAt: null,
    turns: [{ turnIndex: 0, status, promptText: 'p'.repeat(1500), outputTokens: 1234, completedAt: null }],
    events: [
      event(1, 'turn.started', { type: 'turn.started' }),
      event(2, 'item.completed', { item: { type: 'agent_message', text: 'Found a retry loop.' } }, 'agent_message'),
      event(3, 'item.completed', { item: { type: 'command_execution', command: 'rg retry', aggregated_output: 'a.ts:1\n' } }),
      event(4, 'item.completed', { item: { type: 'command_execution', command: 'cat instructions/AGENTS.md', aggregated_output: '---' } }),
      event(5, 'thread.completed', { type: 'thread.completed' }),
      event(6, 'turn.completed', { usage: { input_tokens: 1200, output_tokens: 80 } }),
    ],
    summarySections: [],
  } as unknown as SessionAnalysisState
}

function mountPane(props: Partial<InstanceType<typeof SessionAnalysisPane>['$props']> = {}) {
  return mount(SessionAnalysisPane, {
    props: {
      sessionId: 's1',
      analysisState: analysisState('completed'),
      agentsFileContent: '---\nname: quorvane-session-analysis-agent',
      isLoading: false,
      canAnalyze: true,
      errorMessage: '',
      ...props,
    },
  })
}

describe('SessionAnalysisPane', () => {
  it('shows each turn with its cut prompt and its events as blocks and groups', () => {
    const wrapper = mountPane()
    expect(wrapper.get('[data-testid="analysis-status"]').text()).toBe('completed')
    expect(wrapper.get('[data-testid="analysis-run"]').text()).toBe('Refresh analysis')
    expect(wrapper.get('[data-testid="analysis-interrupt"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="analysis-meta"]').text()).toContain('Last finish: Not available')
    expect(wrapper.get('[data-testid="analysis-meta"]').text()).toContain(`Output tokens: ${(1234).toLocaleString()}`)

    const turn = wrapper.get('[data-testid="analysis-turn"]')
    expect(turn.text()).toContain('Turn 1')
    const prompt = turn.get('[data-testid="analysis-prompt"]').text()
    expect(prompt.startsWith('p'.repeat(1200))).toBe(true)
    expect(prompt.endsWith('… truncated (300 more characters)')).toBe(true)

    // The AGENTS.md read is left out; the rg call and the unknown event form one group.
    const labels = wrapper.findAll('[data-testid="analysis-block"]').map((b) => b.find('div').text())
    expect(labels).toEqual(['Agent message', 'Command', 'thread.completed', 'Turn completed'])
    expect(wrapper.get('[data-testid="analysis-tool-group"] summary').text()).toBe('2 tool calls')
    expect(wrapper.text()).not.toContain('instructions/AGENTS.md')
    expect(wrapper.text()).toContain(`Input: ${(1200).toLocaleString()} · Output: 80`)
    expect(wrapper.get('[data-testid="analysis-show-agents"]').attributes('disabled')).toBeUndefined()
  })

  it('asks once for the trimmed follow-up, run and interrupt; a running turn holds run and send', async () => {
    const wrapper = mountPane()
    const area = wrapper.get('textarea')
    await area.setValue('   ')
    expect(wrapper.get('[data-testid="analysis-send"]').attributes('disabled')).toBeDefined()
    await area.setValue('  why the retries?  ')
    await wrapper.get('form').trigger('submit')
    expect(wrapper.emitted('send')).toEqual([[{ sessionId: 's1', message: 'why the retries?' }]])
    expect((area.element as HTMLTextAreaElement).value).toBe('')
    await wrapper.get('[data-testid="analysis-run"]').trigger('click')
    expect(wrapper.emitted('run')).toEqual([['s1']])

    await wrapper.setProps({ analysisState: analysisState('running') })
    await area.setValue('more')
    expect(wrapper.get('[data-testid="analysis-send"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="analysis-run"]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-testid="analysis-interrupt"]').trigger('click')
    expect(wrapper.emitted('interrupt')).toEqual([['s1']])
  })

  it('without a runtime or a state the run button stays disabled; a failed load shows its message', () => {
    const wrapper = mountPane({ analysisState: null, canAnalyze: false, agentsFileContent: '', errorMessage: 'session not found: s1' })
    expect(wrapper.get('[data-testid="analysis-status"]').text()).toBe('idle')
    expect(wrapper.get('[data-testid="analysis-run"]').text()).toBe('Run analysis')
    expect(wrapper.get('[data-testid="analysis-run"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="analysis-show-agents"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="analysis-error"]').text()).toBe('session not found: s1')
  })
})

describe('analysis blocks', () => {
  it('fall back to fixed texts where the event lacks them', () => {
    const cases: Array<[AnalysisThreadEventRecord, string, string] | [AnalysisThreadEventRecord, null]> = [
      [event(1, 'item.completed', { item: { type: 'reasoning', text: '' } }), 'Reasoning', 'Reasoning update'],
      [event(2, 'item.completed', {}, 'agent_message'), 'Agent message', 'Assistant response'],
      [event(3, 'item.completed', { item: { type: 'mcp_tool_call', tool: 'search' } }), 'MCP tool', 'mcp / search'],
      [event(4, 'item.completed', { item: { type: 'command_execution', aggregated_output: '' } }), 'Command', 'command'],
      [event(5, 'item.completed', { item: { type: 'command_execution', command: 'CAT Agents.MD' } }), null],
      [event(6, 'thread.started', { thread_id: 't' }), null],
    ]
    for (const [input, label, body] of cases) {
      const block = eventBlock(input)
      if (label === null) expect(block).toBeNull()
      else expect([block?.label, block?.body]).toEqual([label, body])
    }
    expect(blockEntries([cases[2]![0]]).map((e) => e.type === 'group' && e.label)).toEqual(['1 tool call'])
  })

  it('cut long texts at the limit and name what was left out', () => {
    expect(displayCut('  short  ', 10)).toBe('short')
    expect(displayCut(`${'a'.repeat(8)}  ${'b'.repeat(1200)}`, 10)).toBe(
      `${'a'.repeat(8)}\n\n… truncated (${(1200).toLocaleString()} more characters)`,
    )
  })
})
