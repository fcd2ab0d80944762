import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import VeziEntityDirectoryTable from '../VeziEntityDirectoryTable.vue'
import VeziEntityListViewBase from '../VeziEntityListViewBase.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()?.unmount()
  document.body.innerHTML = ''
})
const byTestId = (id: string) => document.body.querySelector<HTMLElement>(`[data-testid="${id}"]`)

const items = [
  { id: 'a', team: 'red' },
  { id: 'b', team: 'red' },
  { id: 'c', team: 'blue' },
]

describe('batch toolbar', () => {
  it('counts the selected rows and sits in the flow below the list, not over its rows', async () => {
    const wrapper = mount(VeziEntityListViewBase, {
      attachTo: document.body,
      props: {
        items,
        columns: [{ id: 'team', header: 'Team' }],
        batchActions: [{ id: 'analyze', operation: 'analyze', label: 'Analyze selected' }],
        executeBatchAction: async () => ({ ok: [], errors: [] }),
      },
    })
    mounted.push(wrapper)
    expect(byTestId('users-batch-toolbar')).toBeNull()
    for (const id of ['a', 'b']) {
      byTestId(`users-table-selection-toggle-${id}`)!.click()
      await flushPromises()
    }
    expect(byTestId('users-batch-count')?.textContent?.trim()).toBe('2 selected')
    expect(byTestId('users-batch-toolbar')?.getAttribute('aria-label')).toBe('2 selected')
    const slot = byTestId('users-batch-toolbar-slot')!
    expect(slot.classList.contains('sticky')).toBe(true)
    expect(slot.classList.contains('fixed')).toBe(false)
  })
})

describe('grouped rows', () => {
  it('each group row counts its rows', () => {
    const wrapper = mount(VeziEntityDirectoryTable, {
      props: { columns: [{ id: 'team', header: 'Team' }, { id: 'id', header: 'Id' }], items, groupByColumnId: 'team' },
    })
    mounted.push(wrapper)
    const count = (key: string) => wrapper.get(`[data-testid="users-table-group-count-team:${key}"]`).text()
    expect([count('red'), count('blue')]).toEqual(['2', '1'])
  })
})
