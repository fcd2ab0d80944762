import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import VeziEntityDirectoryTable from '../VeziEntityDirectoryTable.vue'
import { DESKTOP_OVERSCAN } from '../table-logic'

const ROW = 64
const HEADER = 40
const rect = (top: number, height: number) => ({ top, left: 0, right: 1024, bottom: top + height, width: 1024, height, x: 0, y: top, toJSON: () => ({}) })

afterEach(() => vi.restoreAllMocks())

function scrollParent() {
  const parent = document.createElement('div')
  document.body.append(parent)
  let scrollTop = 0
  Object.defineProperty(parent, 'scrollTop', { get: () => scrollTop, set: (v: number) => (scrollTop = v), configurable: true })
  Object.defineProperty(parent, 'clientHeight', { value: 640, configurable: true })
  vi.spyOn(parent, 'getBoundingClientRect').mockReturnValue(rect(0, 640) as DOMRect)
  // The body of the table starts under its header and moves up as the parent scrolls.
  vi.spyOn(HTMLTableSectionElement.prototype, 'getBoundingClientRect').mockImplementation(() => rect(HEADER - scrollTop, ROW * 1000) as DOMRect)
  return { parent, scroll: (top: number) => (scrollTop = top) }
}

describe('table rows inside a scroll parent', () => {
  it('keep the rows around the scrolled position in the document; the spacers keep the full height', async () => {
    const { parent, scroll } = scrollParent()
    const items = Array.from({ length: 1000 }, (_, i) => ({ id: `s-${i}`, title: `Session ${i}` }))
    const w = mount(VeziEntityDirectoryTable, { attachTo: parent, props: { columns: [{ id: 'title', header: 'Title' }], items, virtualScrollParent: parent } })
    await nextTick()
    scroll(ROW * 500)
    parent.dispatchEvent(new Event('scroll'))
    await vi.waitFor(() => expect(w.find('[data-testid="users-table-row-s-500"]').exists()).toBe(true))

    const shown = w.findAll('[data-testid^="users-table-row-"]').map((r) => r.attributes('data-testid'))
    expect(shown).toContain('users-table-row-s-509')
    expect(shown).not.toContain('users-table-row-s-0')
    expect(shown).not.toContain('users-table-row-s-999')
    const height = (id: string) => parseFloat((w.find(`[data-testid="${id}"]`).element as HTMLElement | undefined)?.style.height ?? '0')
    expect(height('users-table-top-spacer') + height('users-table-bottom-spacer') + shown.length * ROW).toBe(ROW * 1000)
    w.unmount()
    parent.remove()
  })

  it('draw the first rows with a thin margin, and the full margin for scrolling once they are painted', async () => {
    const { parent } = scrollParent()
    const items = Array.from({ length: 1000 }, (_, i) => ({ id: `s-${i}`, title: `Session ${i}` }))
    const count = () => w.findAll('[data-testid^="users-table-row-"]').length
    const w = mount(VeziEntityDirectoryTable, { attachTo: parent, props: { columns: [{ id: 'title', header: 'Title' }], items, virtualScrollParent: parent } })
    await nextTick()
    // 640 px of parent show ten rows of 64 px.
    const first = count()
    expect(first).toBeGreaterThan(0)
    expect(first).toBeLessThan(10 + DESKTOP_OVERSCAN / 2)
    await vi.waitFor(() => expect(count()).toBeGreaterThanOrEqual(10 + DESKTOP_OVERSCAN))
    w.unmount()
    parent.remove()
  })
})
