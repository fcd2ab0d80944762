import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { Archive } from 'lucide-vue-next'
import ProjectIconActionButton from '../projects/ProjectIconActionButton.vue'

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const tooltipText = () => [...document.querySelectorAll('[role="tooltip"]')].map((e) => e.textContent?.trim())

describe('icon buttons with a tooltip', () => {
  it.each([
    ['a pointer that arrives with the press', (el: HTMLElement) => el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, pointerType: 'mouse' }))],
    ['a focus the keyboard brought', (el: HTMLElement) => {
      el.matches = ((selector: string): boolean => selector === ':focus-visible') as typeof el.matches
      el.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    }],
  ])('keep their button through %s, so the press that follows acts', async (_name, reach) => {
    vi.useFakeTimers()
    const w = mount(ProjectIconActionButton, { props: { icon: Archive, label: 'Archive worktree', testId: 'b' }, attachTo: document.body })
    const button = w.get('[data-testid="b"]').element as HTMLElement
    reach(button)
    await nextTick()
    // The very element the press was aimed at is still the button on the page.
    expect(w.get('[data-testid="b"]').element).toBe(button)
    expect(button.isConnected).toBe(true)
    button.click()
    expect(w.emitted('click')).toHaveLength(1)
    w.unmount()
  })

  it('shows its label after the hover delay, and not after a press', async () => {
    vi.useFakeTimers()
    const w = mount(ProjectIconActionButton, { props: { icon: Archive, label: 'Archive worktree', testId: 'b' }, attachTo: document.body })
    const button = w.get('[data-testid="b"]').element as HTMLElement
    button.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, pointerType: 'mouse' }))
    await vi.advanceTimersByTimeAsync(250)
    expect(tooltipText()).toEqual(['Archive worktree'])
    button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerType: 'mouse' }))
    await vi.advanceTimersByTimeAsync(250)
    await nextTick()
    expect(tooltipText().filter((t) => t)).toHaveLength(0)
    w.unmount()
  })
})
