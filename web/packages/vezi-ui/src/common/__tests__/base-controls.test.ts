import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { CalendarDate } from '@internationalized/date'
import { Checkbox } from '../../components/ui/checkbox'
import { Input } from '../../components/ui/input'
import { RangeCalendar } from '../../components/ui/range-calendar'
import { Switch } from '../../components/ui/switch'
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../components/ui/tabs'
import { ToggleGroup, ToggleGroupItem } from '../../components/ui/toggle-group'
import { Textarea } from '../../components/ui/textarea'

describe('base controls', () => {
  it('Input keeps its own value from defaultValue and follows a bound model', async () => {
    const own = mount(Input, { props: { defaultValue: 'draft' }, attrs: { 'data-testid': 'field' } })
    expect((own.element as HTMLInputElement).value).toBe('draft')
    expect(own.attributes()).toMatchObject({ 'data-slot': 'input', 'data-testid': 'field' })
    await own.setValue('edited')
    expect(own.emitted('update:modelValue')).toEqual([['edited']])

    const bound = mount(Input, { props: { modelValue: 'a' } })
    await bound.setProps({ modelValue: 'b' })
    expect((bound.element as HTMLInputElement).value).toBe('b')
    expect(mount(Textarea).attributes('data-slot')).toBe('textarea')
  })

  it('Checkbox and Switch toggle their model and mark their parts', async () => {
    for (const [control, slot, part] of [
      [Checkbox, 'checkbox', 'checkbox-indicator'],
      [Switch, 'switch', 'switch-thumb'],
    ] as const) {
      // The kit renders a hidden form input beside the button, so the root is a fragment.
      const wrapper = mount(control, { props: { modelValue: false } })
      await wrapper.get(`button[data-slot="${slot}"]`).trigger('click')
      expect(wrapper.emitted('update:modelValue')).toEqual([[true]])
      await wrapper.setProps({ modelValue: true })
      expect(wrapper.find(`[data-slot="${part}"]`).exists()).toBe(true)
    }
  })

  it('Tabs and ToggleGroup switch through their models', async () => {
    const Host = defineComponent({
      setup() {
        const tab = ref('one')
        const view = ref('list')
        return () => [
          h(Tabs, { modelValue: tab.value, 'onUpdate:modelValue': (v: string | number) => (tab.value = String(v)) }, () => [
            h(TabsList, () => [
              h(TabsTrigger, { value: 'one', 'data-testid': 'tab-one' }, () => 'One'),
              h(TabsTrigger, { value: 'two', 'data-testid': 'tab-two' }, () => 'Two'),
            ]),
            h(TabsContent, { value: 'one' }, () => 'First'),
            h(TabsContent, { value: 'two' }, () => 'Second'),
          ]),
          h(
            ToggleGroup,
            { type: 'single', modelValue: view.value, 'onUpdate:modelValue': (v: unknown) => (view.value = String(v)) },
            () => [
              h(ToggleGroupItem, { value: 'list', 'data-testid': 'view-list' }, () => 'List'),
              h(ToggleGroupItem, { value: 'grid', 'data-testid': 'view-grid' }, () => 'Grid'),
            ],
          ),
        ]
      },
    })
    const wrapper = mount(Host, { attachTo: document.body })
    expect(wrapper.find('[data-slot="tabs-content"]').text()).toBe('First')
    await wrapper.get('[data-testid="tab-two"]').trigger('mousedown', { button: 0 })
    expect(wrapper.get('[data-testid="tab-two"]').attributes('data-state')).toBe('active')
    expect(wrapper.get('[data-slot="tabs-content"]:not([hidden])').text()).toBe('Second')

    await wrapper.get('[data-testid="view-grid"]').trigger('click')
    expect(wrapper.get('[data-testid="view-grid"]').attributes('data-state')).toBe('on')
    expect(wrapper.get('[data-testid="view-list"]').attributes('data-state')).toBe('off')
    wrapper.unmount()
  })

  it('RangeCalendar shows the month in view with 36 px day cells', () => {
    const wrapper = mount(RangeCalendar, {
      props: { placeholder: new CalendarDate(2026, 3, 1), locale: 'en-US' },
    })
    expect(wrapper.attributes('data-slot')).toBe('range-calendar')
    expect(wrapper.text()).toContain('March 2026')
    const days = wrapper.findAll('[data-reka-calendar-cell-trigger]')
    expect(days.length).toBeGreaterThanOrEqual(28)
    expect(days[0]!.classes()).toContain('size-9')
  })
})
