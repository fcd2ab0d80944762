import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ToolCallTexts from '../ToolCallTexts.vue'

// A Codex 0.40 shell call and its output, as the file holds them.
const SHELL_ARGUMENTS = '{"command":["bash","-lc","ls packages"],"workdir":".","timeout_ms":120000}'
const SHELL_OUTPUT = '{"output":"README.md\\nsrc\\n","metadata":{"exit_code":0,"duration_seconds":0.0}}'

const texts = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('[data-slot="long-text"]').map((block) => block.text())

describe('ToolCallTexts', () => {
  it('shows the command and the output the envelopes carry, and the stored record one toggle away', async () => {
    const wrapper = mount(ToolCallTexts, { props: { argumentsText: SHELL_ARGUMENTS, outputText: SHELL_OUTPUT } })
    expect(wrapper.text()).toContain('Command')
    expect(texts(wrapper)).toEqual(['ls packages', 'README.md\nsrc'])
    await wrapper.get('[data-testid="tool-call-raw-toggle"]').trigger('click')
    expect(wrapper.text()).toContain('Arguments')
    expect(texts(wrapper)).toEqual([SHELL_ARGUMENTS, SHELL_OUTPUT])
    await wrapper.get('[data-testid="tool-call-raw-toggle"]').trigger('click')
    expect(texts(wrapper)).toEqual(['ls packages', 'README.md\nsrc'])
  })

  it.each([
    // The conversation shows the command above the card: the card reads as the output alone.
    ['the command shown elsewhere', { argumentsText: SHELL_ARGUMENTS, outputText: SHELL_OUTPUT, command: 'ls packages', showCommand: false }, ['README.md\nsrc'], true],
    // The noisy-output card's previews are cut at 180 and 260 characters.
    ['cut previews', { argumentsText: '{"command":["bash","-lc","cat a.ts"],"wor\u2026', outputText: '{"output":"1\\n2\\n3\u2026' }, ['cat a.ts', '1\n2\n3'], true],
    // Newer Codex writes plain text: nothing to unwrap, no toggle.
    ['plain text', { argumentsText: '{"path":"a"}', outputText: 'Process exited with code 0\nOutput:\nok' }, ['{"path":"a"}', 'Process exited with code 0\nOutput:\nok'], false],
  ])('%s', (_, props, shown, toggles) => {
    const wrapper = mount(ToolCallTexts, { props })
    expect(texts(wrapper)).toEqual(shown)
    expect(wrapper.find('[data-testid="tool-call-raw-toggle"]').exists()).toBe(toggles)
  })
})
