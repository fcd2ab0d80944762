import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import { statRowPercent } from '../stat-row'
import VeziButton from '../VeziButton.vue'
import VeziCard from '../VeziCard.vue'
import VeziCodeBlock from '../VeziCodeBlock.vue'
import VeziEmptyState from '../VeziEmptyState.vue'
import VeziInset from '../VeziInset.vue'
import VeziSectionHeader from '../VeziSectionHeader.vue'
import VeziStatRow from '../VeziStatRow.vue'
import VeziTooltip from '../VeziTooltip.vue'
import VeziListViewSurface from '../../components/VeziListViewSurface.vue'

const classesOf = (wrapper: { classes: () => string[] }) => wrapper.classes()

describe('VeziButton looks', () => {
  it.each([
    ['pill wins over radius none', { pill: true, radius: 'none' }, ['rounded-full'], ['rounded-none']],
    ['icon-only xxl is a 48 px square', { iconOnly: true, size: 'xxl' }, ['size-12', 'px-0'], ['size-9', 'h-12']],
    [
      'bare chrome keeps the selected fill',
      { tone: 'toolbar', chrome: 'bare', selected: true },
      ['bg-card', 'shadow-sm', 'p-0'],
      ['bg-transparent'],
    ],
    ['caller class comes last and wins', { size: 'm', class: 'h-14' }, ['h-14'], ['h-9']],
  ])('%s', (_name, props, present, absent) => {
    const classes = classesOf(mount(VeziButton, { props: props as Record<string, unknown>, slots: { default: 'Go' } }))
    for (const c of present) expect(classes).toContain(c)
    for (const c of absent) expect(classes).not.toContain(c)
  })

  it('keeps data-slot button and passes attributes to the element', () => {
    const wrapper = mount(VeziButton, { attrs: { 'data-testid': 'go', type: 'submit', disabled: true } })
    expect(wrapper.attributes()).toMatchObject({ 'data-slot': 'button', 'data-testid': 'go', type: 'submit' })
    expect(wrapper.attributes('disabled')).toBeDefined()
  })
})

describe('VeziCard class choice', () => {
  it.each([
    ['size s with padding xl', { size: 's', padding: 'xl' }, ['p-(--space-xl)', 'rounded-(--radius-card-sm)', 'gap-(--space-s)']],
    ['default size m', {}, ['p-(--space-l)', 'rounded-(--radius-card-md)', 'gap-(--space-m)']],
    ['size l', { size: 'l' }, ['rounded-(--radius-card-lg)', 'gap-(--space-l)']],
    ['surface wins over tone', { surface: 'inset', tone: 'danger' }, ['bg-muted/55']],
    ['horizontal', { orientation: 'horizontal' }, ['flex-row', 'items-center']],
  ])('%s', (_name, props, expected) => {
    const classes = classesOf(mount(VeziCard, { props: props as Record<string, unknown> }))
    for (const c of expected) expect(classes).toContain(c)
  })

  it('active and interactive shows the selected look without the hover change', () => {
    const classes = classesOf(mount(VeziCard, { props: { active: true, interactive: true } }))
    expect(classes).toEqual(expect.arrayContaining(['border-primary/20', 'bg-primary/6', 'shadow-none']))
    expect(classes.some((c) => c.startsWith('hover:'))).toBe(false)
  })
})

describe('VeziInset', () => {
  it.each([
    [{ size: 'l' }, ['p-(--space-l)']],
    [{ size: 'l', top: 'xs' }, ['pt-(--space-xs)']],
    [{ x: 'sm', bottom: 'none' }, ['px-(--space-sm)', 'pb-0']],
  ])('%j pads %j only', (props, expected) => {
    expect(classesOf(mount(VeziInset, { props: props as Record<string, unknown> }))).toEqual(expected)
  })
})

describe('VeziStatRow progress', () => {
  it.each([
    [104.6, 100],
    [-3, 0],
    [57.5, 58],
    [null, null],
    [undefined, null],
    [Number.NaN, null],
  ])('%s gives %s', (progress, expected) => {
    expect(statRowPercent(progress)).toBe(expected)
  })

  it('draws a bar only for a number', () => {
    const full = mount(VeziStatRow, { props: { label: 'Used', value: '104%', progress: 104.6 } })
    expect(full.get('[data-slot="vezi-stat-row-fill"]').attributes('style')).toContain('width: 100%')
    const none = mount(VeziStatRow, { props: { label: 'Used', value: 'n/a' } })
    expect(none.find('[data-slot="vezi-stat-row-track"]').exists()).toBe(false)
  })
})

describe('VeziSectionHeader', () => {
  it('has no right column without meta or actions, and spaces the description only under an overline', () => {
    const plain = mount(VeziSectionHeader, { props: { title: 'T', description: 'D' } })
    expect(plain.find('[data-slot="vezi-section-header-aside"]').exists()).toBe(false)
    expect(plain.get('[data-slot="vezi-section-header-description"]').classes()).toContain('mt-0')

    const full = mount(VeziSectionHeader, {
      props: { title: 'T', description: 'D', overline: 'O' },
      slots: { meta: () => h('span', 'meta') },
    })
    expect(full.find('[data-slot="vezi-section-header-aside"]').exists()).toBe(true)
    expect(full.get('[data-slot="vezi-section-header-description"]').classes()).toContain('mt-4')
  })
})

describe('empty and list surfaces', () => {
  it('an empty state with only a title holds the text block alone', () => {
    const wrapper = mount(VeziEmptyState, { props: { title: 'Nothing here' } })
    expect(wrapper.find('[data-slot="vezi-empty-state-icon"]').exists()).toBe(false)
    expect(wrapper.find('[data-slot="vezi-empty-state-actions"]').exists()).toBe(false)
    expect(wrapper.text()).toBe('Nothing here')
  })

  it.each([
    [0, '0'],
    [12, '12'],
    [undefined, null],
  ])('a result count of %s shows chip %s', (resultCount, chip) => {
    const wrapper = mount(VeziListViewSurface, { props: { cardTitle: 'Rows', resultCount } })
    const found = wrapper.find('[data-testid="vezi-list-view-count"]')
    expect(found.exists() ? found.text() : null).toBe(chip)
  })

  it('a code block with no code shows only its default label over an empty block', () => {
    const wrapper = mount(VeziCodeBlock)
    expect(wrapper.get('[data-slot="vezi-code-block-language"]').text()).toBe('text')
    expect(wrapper.get('pre').text()).toBe('')
  })

  it('shows captured text as text, never as markup', () => {
    const wrapper = mount(VeziCodeBlock, { props: { code: '<img src=x onerror=alert(1)>' } })
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.get('pre').text()).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('VeziTooltip', () => {
  it.each([
    [{ content: '' }],
    [{ content: null }],
    [{ content: 'Hint', disabled: true }],
  ])('%j renders the bare trigger only', (props) => {
    const wrapper = mount(VeziTooltip, {
      props: props as Record<string, unknown>,
      slots: { default: () => h('button', { id: 'trigger' }, 'Go') },
    })
    expect(wrapper.html()).toBe('<button id="trigger">Go</button>')
  })
})
