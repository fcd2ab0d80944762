import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ConversationToolCallData } from '@/client/session-detail-records'
import ToolOutputDialog from '../conversation/ToolOutputDialog.vue'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const call = (callId: string) => ({ callId, toolName: 'exec_command', output: `output of ${callId}`, outputByteSize: 12 }) as ConversationToolCallData

describe('ToolOutputDialog', () => {
  it('says it copied, falls back after a moment, and starts afresh for another call', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    const wrapper = mount(ToolOutputDialog, { props: { toolCall: call('c1'), open: true }, attachTo: document.body })
    await flushPromises()
    const button = () => document.querySelector<HTMLButtonElement>('[data-testid="tool-output-dialog-copy"]')!
    expect(button().textContent?.trim()).toBe('Copy to Clipboard')
    button().click()
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('output of c1')
    expect(button().textContent?.trim()).toBe('Copied to Clipboard')
    await vi.advanceTimersByTimeAsync(1800)
    expect(button().textContent?.trim()).toBe('Copy to Clipboard')

    button().click()
    await flushPromises()
    await wrapper.setProps({ toolCall: call('c2') })
    expect(button().textContent?.trim()).toBe('Copy to Clipboard')
    wrapper.unmount()
    vi.unstubAllGlobals()
  })

  it('a copy the clipboard refuses claims nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: async () => Promise.reject(new Error('denied')) } })
    const wrapper = mount(ToolOutputDialog, { props: { toolCall: call('c1'), open: true }, attachTo: document.body })
    await flushPromises()
    document.querySelector<HTMLButtonElement>('[data-testid="tool-output-dialog-copy"]')!.click()
    await flushPromises()
    expect(document.querySelector('[data-testid="tool-output-dialog-copy"]')!.textContent?.trim()).toBe('Copy to Clipboard')
    wrapper.unmount()
    vi.unstubAllGlobals()
  })
})
