import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type PropType } from 'vue'
import type { ConversationTurnData } from '@/client/session-detail-records'
import SessionConversationView from '../conversation/SessionConversationView.vue'
import { fetchSessionConversation } from '../conversation/conversation-commands'

vi.mock('../conversation/conversation-commands', () => ({ fetchSessionConversation: vi.fn(), syncSessionCapture: vi.fn() }))

// The turns shown, by their ids.
const Scroller = defineComponent({
  props: { turns: { type: Array as PropType<ConversationTurnData[]>, required: true } },
  setup: (props) => () => h('ol', props.turns.map((turn) => h('li', { 'data-testid': 'turn' }, turn.turnId))),
})

const turn = (turnId: string) => ({ turnId }) as ConversationTurnData

describe('SessionConversationView', () => {
  it('a revision that arrives while the turns are first loaded is read after that load, not dropped', async () => {
    const fetch = vi.mocked(fetchSessionConversation)
    let answerFirst!: () => void
    fetch.mockImplementation(async () => [turn('first'), turn('second')])
    fetch.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = () => resolve([turn('first')]))))
    const wrapper = mount(SessionConversationView, {
      props: { sessionId: 's1', revision: 0 },
      global: { stubs: { SessionConversationScroller: Scroller, ToolOutputDialog: true } },
    })
    await flushPromises()
    // Capture stores another turn before the first load answers with the turns read before it.
    await wrapper.setProps({ revision: 1 })
    answerFirst()
    await flushPromises()
    expect(wrapper.findAll('[data-testid="turn"]').map((w) => w.text())).toEqual(['first', 'second'])
    expect(fetch).toHaveBeenCalledTimes(2)
    wrapper.unmount()
  })
})
