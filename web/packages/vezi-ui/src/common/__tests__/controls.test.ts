import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import VeziSegmentedControl from '../VeziSegmentedControl.vue'
import VeziSearchField from '../VeziSearchField.vue'

const options = [
  { value: 'day', label: 'Day', testId: 'seg-day' },
  { value: 'week', label: 'Week', testId: 'seg-week' },
  { value: 'month', label: 'Month', testId: 'seg-month', disabled: true },
]

describe('VeziSegmentedControl', () => {
  it('emits only when the chosen option differs and is enabled', async () => {
    const wrapper = mount(VeziSegmentedControl, { props: { modelValue: 'day', options } })
    await wrapper.get('[data-testid="seg-day"]').trigger('click')
    await wrapper.get('[data-testid="seg-month"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()

    await wrapper.get('[data-testid="seg-week"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([['week']])
  })

  it('marks the selected option and disables the disabled one', () => {
    const wrapper = mount(VeziSegmentedControl, { props: { modelValue: 'week', options } })
    expect(wrapper.get('[data-testid="seg-week"]').attributes('data-selected')).toBe('')
    expect(wrapper.get('[data-testid="seg-day"]').attributes('data-selected')).toBeUndefined()
    expect(wrapper.get('[data-testid="seg-month"]').attributes('disabled')).toBeDefined()
  })
})

describe('VeziSearchField', () => {
  it('opens on a click anywhere in the collapsed frame and focuses its text field', async () => {
    const wrapper = mount(VeziSearchField, { props: { modelValue: '' }, attachTo: document.body })
    expect(wrapper.attributes('data-state')).toBe('collapsed')
    expect(wrapper.find('[data-testid="vezi-search-field-trigger"]').exists()).toBe(true)

    await wrapper.trigger('click')
    await nextTick()
    expect(wrapper.attributes('data-state')).toBe('open')
    expect(wrapper.emitted('update:expanded')).toEqual([[true]])
    expect(document.activeElement).toBe(wrapper.get('[data-testid="vezi-search-field-input"]').element)
    expect(wrapper.find('[data-testid="vezi-search-field-trigger"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('Escape with text clears and collapses; a second Escape changes nothing', async () => {
    const wrapper = mount(VeziSearchField, { props: { modelValue: '' }, attachTo: document.body })
    await wrapper.get('[data-testid="vezi-search-field-trigger"]').trigger('click')
    const input = wrapper.get('[data-testid="vezi-search-field-input"]')
    await input.setValue('tokens')
    expect(wrapper.emitted('update:modelValue')?.at(-1)).toEqual(['tokens'])
    await wrapper.setProps({ modelValue: 'tokens' })
    expect(wrapper.find('[data-testid="vezi-search-field-clear"]').exists()).toBe(true)

    await input.trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('update:modelValue')?.at(-1)).toEqual([''])
    await wrapper.setProps({ modelValue: '' })
    expect(wrapper.attributes('data-state')).toBe('collapsed')
    expect(wrapper.emitted('update:expanded')).toEqual([[true], [false]])

    const emittedBefore = wrapper.emitted('update:modelValue')?.length
    await input.trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('update:modelValue')?.length).toBe(emittedBefore)
    expect(wrapper.emitted('update:expanded')).toEqual([[true], [false]])
    expect(wrapper.attributes('data-state')).toBe('collapsed')
    wrapper.unmount()
  })

  it('treats a query of only spaces as blank: no clear button, collapses on blur', async () => {
    const wrapper = mount(VeziSearchField, { props: { modelValue: '   ', expanded: true } })
    expect(wrapper.attributes('data-state')).toBe('open')
    expect(wrapper.find('[data-testid="vezi-search-field-clear"]').exists()).toBe(false)
    await wrapper.get('[data-testid="vezi-search-field-input"]').trigger('blur')
    expect(wrapper.attributes('data-state')).toBe('collapsed')
    expect(wrapper.emitted('update:expanded')).toEqual([[false]])
  })

  it('opens on mount and on a typed query when collapsible and the query is not blank', async () => {
    const wrapper = mount(VeziSearchField, { props: { modelValue: 'memory' } })
    expect(wrapper.attributes('data-state')).toBe('open')
    const empty = mount(VeziSearchField, { props: { modelValue: '' } })
    await empty.setProps({ modelValue: 'x' })
    expect(empty.attributes('data-state')).toBe('open')
  })

  it('a non-collapsible field never collapses and shows the clear button whenever the query is not blank', async () => {
    const wrapper = mount(VeziSearchField, { props: { modelValue: '', collapsible: false } })
    expect(wrapper.attributes('data-state')).toBe('open')
    expect(wrapper.find('[data-testid="vezi-search-field-trigger"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="vezi-search-field-clear"]').exists()).toBe(false)

    const input = wrapper.get('[data-testid="vezi-search-field-input"]')
    await input.trigger('blur')
    await input.trigger('keydown', { key: 'Escape' })
    expect(wrapper.attributes('data-state')).toBe('open')

    await wrapper.setProps({ modelValue: 'memory hygiene' })
    await wrapper.get('[data-testid="vezi-search-field-clear"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([['']])
    await wrapper.setProps({ modelValue: '' })
    expect(wrapper.attributes('data-state')).toBe('open')
    expect(wrapper.emitted('update:expanded')).toBeUndefined()
  })
})
