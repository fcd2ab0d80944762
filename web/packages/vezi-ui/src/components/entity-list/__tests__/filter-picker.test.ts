import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import VeziEntityListViewBase from '../VeziEntityListViewBase.vue'
import type { ListFilter } from '../types'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()?.unmount()
  document.body.innerHTML = ''
})

const filters: ListFilter[] = [
  { id: 'status', label: 'Status', field: 'status', options: [{ value: 'ACTIVE', label: 'Active' }, { value: 'INVITED', label: 'Invited' }] },
  { id: 'role', label: 'Role', field: 'role', options: [{ value: 'admin', label: 'Admin' }] },
]
const byTestId = (id: string) => document.body.querySelector<HTMLElement>(`[data-testid="${id}"]`)

describe('filter picker by keyboard', () => {
  it('every category leads to its own values, and a chosen value becomes a filter', async () => {
    const wrapper = mount(VeziEntityListViewBase, {
      attachTo: document.body,
      props: { items: [{ id: 1, status: 'ACTIVE', role: 'admin' }], columns: [{ id: 'status' }], filters },
    })
    mounted.push(wrapper)
    byTestId('list-filter-trigger')!.click()
    await flushPromises()

    for (const f of filters) {
      const category = byTestId(`user-filter-category-${f.id}`)!
      category.dispatchEvent(new FocusEvent('focus'))
      await nextTick()
      const panel = byTestId('user-filter-inner-popover')!
      // The panel follows its own category, so Tab walks from the category into its values.
      expect(category.nextElementSibling).toBe(panel)
      expect([...panel.querySelectorAll('[data-option]')].map((o) => o.textContent?.trim())).toEqual(f.options.map((o) => o.label))
      category.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
      await nextTick()
      await nextTick()
      expect(panel.contains(document.activeElement)).toBe(true)
    }

    byTestId('user-filter-option-role-admin')!.click()
    await flushPromises()
    expect(byTestId('user-active-filter-badge')?.textContent).toContain('Role: Admin')
  })
})
