import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import VeziEntityDirectoryTable from '../VeziEntityDirectoryTable.vue'

describe('link cells', () => {
  it('open only http(s) and mailto addresses, in a new context without referrer', () => {
    const items = [
      { id: 'a', customField_site: 'https://example.com/a' },
      { id: 'b', customField_site: 'javascript:alert(1)' },
      { id: 'c', customField_site: 'mailto:dev@example.com' },
    ]
    const wrapper = mount(VeziEntityDirectoryTable, {
      props: {
        columns: [{ id: 'customField_site', header: 'Site' }],
        items,
        customFieldDefinitions: [{ id: 'site', type: 'link' }],
      },
    })
    const cell = (id: string) => wrapper.get(`[data-testid="users-table-cell-${id}-customField_site"]`)
    expect(cell('a').get('a').attributes()).toMatchObject({ href: 'https://example.com/a', target: '_blank', rel: 'noopener noreferrer' })
    expect(cell('b').find('a').exists()).toBe(false)
    expect(cell('b').text()).toBe('javascript:alert(1)')
    expect(cell('c').get('a').attributes('href')).toBe('mailto:dev@example.com')
  })
})
