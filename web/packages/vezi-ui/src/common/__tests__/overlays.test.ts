import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, markRaw, nextTick } from 'vue'
import { Pencil, Trash2 } from 'lucide-vue-next'
import { PopoverContent } from '../../components/ui/popover'
import { avatarInitials } from '../avatar'
import VeziAvatar from '../VeziAvatar.vue'
import VeziPopover from '../VeziPopover.vue'
import VeziRowActionsMenu from '../VeziRowActionsMenu.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()?.unmount()
  document.body.innerHTML = ''
})

describe('avatar initials', () => {
  it.each([
    ['Ada Lovelace', 'AL'],
    ['grace', 'G'],
    ['  ada   king  lovelace ', 'AL'],
    ['   ', '?'],
    ['', '?'],
    ['émile zola', 'ÉZ'],
    ['😀 smith', '😀S'],
  ])('%j gives %j', (name, expected) => {
    expect(avatarInitials(name)).toBe(expected)
  })
})

describe('VeziAvatar image states', () => {
  it('shows initials while loading, then the image; a failure leaves plain initials until src changes', async () => {
    const wrapper = mount(VeziAvatar, { props: { name: 'Ada Lovelace', src: '/a.png' } })
    mounted.push(wrapper)
    const root = () => wrapper.get('[data-testid="vezi-avatar"]')

    expect(root().attributes('data-state')).toBe('loading')
    expect(wrapper.get('[data-slot="avatar-fallback"]').text()).toBe('AL')
    expect(wrapper.find('[data-slot="avatar-pulse"]').exists()).toBe(true)
    expect(wrapper.get('img').attributes('alt')).toBe('Ada Lovelace')

    await wrapper.get('img').trigger('load')
    expect(root().attributes('data-state')).toBe('loaded')
    expect(wrapper.find('[data-slot="avatar-fallback"]').exists()).toBe(false)
    expect(wrapper.find('[data-slot="avatar-pulse"]').exists()).toBe(false)

    await wrapper.setProps({ src: '/broken.png' })
    expect(root().attributes('data-state')).toBe('loading')
    await wrapper.get('img').trigger('error')
    expect(root().attributes('data-state')).toBe('fallback')
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('[data-slot="avatar-pulse"]').exists()).toBe(false)
    const fallback = wrapper.get('[data-slot="avatar-fallback"]')
    expect(fallback.classes()).not.toContain('bg-muted/85')
    expect(root().classes().join(' ')).not.toContain('ring-1')

    await wrapper.setProps({ src: '/retry.png' })
    expect(root().attributes('data-state')).toBe('loading')
    expect(wrapper.find('img').exists()).toBe(true)
  })

  it('draws initials only when there is no src', () => {
    const wrapper = mount(VeziAvatar, { props: { name: 'Grace Hopper' } })
    mounted.push(wrapper)
    expect(wrapper.get('[data-testid="vezi-avatar"]').attributes('data-state')).toBe('fallback')
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.text()).toBe('GH')
  })
})

describe('VeziPopover alignment', () => {
  function placeTrigger(left: number, width = 40) {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
      () => ({ left, width, top: 0, height: 20, right: left + width, bottom: 20, x: left, y: 0 }) as DOMRect,
    )
  }
  afterEach(() => vi.restoreAllMocks())

  function mountPopover(props: Record<string, unknown>) {
    const wrapper = mount(VeziPopover, {
      props: { open: true, teleportToBody: false, ...props },
      slots: { trigger: () => h('button', 'Open'), default: () => h('p', 'Body') },
      attachTo: document.body,
    })
    mounted.push(wrapper)
    return wrapper
  }
  const placement = (wrapper: VueWrapper) => {
    const content = wrapper.findComponent(PopoverContent)
    return { side: content.props('side'), align: content.props('align') }
  }

  it.each([
    [{ anchor: 'top-start' }, { side: 'top', align: 'start' }],
    [{ anchor: 'top-start', align: 'end' }, { side: 'top', align: 'end' }],
    [{ anchor: 'bottom-center' }, { side: 'bottom', align: 'center' }],
    [{ anchor: 'bottom-end' }, { side: 'bottom', align: 'end' }],
  ])('%j opens at %j', async (props, expected) => {
    const wrapper = mountPopover(props)
    await flushPromises()
    expect(placement(wrapper)).toEqual(expected)
  })

  it('bottom-auto aligns to the end in the right half of the window and realigns on resize', async () => {
    window.innerWidth = 1000
    placeTrigger(800)
    const wrapper = mountPopover({ anchor: 'bottom-auto' })
    await flushPromises()
    expect(placement(wrapper)).toEqual({ side: 'bottom', align: 'end' })

    window.innerWidth = 2000
    window.dispatchEvent(new Event('resize'))
    await nextTick()
    expect(placement(wrapper).align).toBe('start')

    // Closed: resizing no longer realigns anything.
    await wrapper.setProps({ open: false })
    await flushPromises()
    window.innerWidth = 1000
    window.dispatchEvent(new Event('resize'))
    await nextTick()
    expect(placement(wrapper).align).toBe('start')
  })

  it('reports toggles from the trigger slot once', async () => {
    const wrapper = mount(VeziPopover, {
      props: { teleportToBody: false },
      slots: {
        trigger: ({ toggle }: { toggle: (e?: Event) => void }) =>
          h('button', { 'data-testid': 't', onClick: toggle }, 'Open'),
        default: () => h('p', 'Body'),
      },
      attachTo: document.body,
    })
    mounted.push(wrapper)
    await wrapper.get('[data-testid="t"]').trigger('click')
    expect(wrapper.emitted('update:open')).toEqual([[true]])
  })
})

describe('VeziRowActionsMenu', () => {
  it('runs an enabled action and closes; a disabled one shows its hint and never runs', async () => {
    const edit = vi.fn()
    const remove = vi.fn()
    const Host = defineComponent({
      setup() {
        return () =>
          h(VeziRowActionsMenu, {
            actions: [
              { label: 'Edit', icon: markRaw(Pencil), onSelect: edit },
              {
                label: 'Delete',
                icon: markRaw(Trash2),
                onSelect: remove,
                variant: 'destructive',
                disabled: true,
                disabledHoverHint: 'Stop the session first',
              },
            ],
          })
      },
    })
    const wrapper = mount(Host, { attachTo: document.body })
    mounted.push(wrapper)
    const body = () => document.body

    await wrapper.get('[data-testid="row-actions-trigger"]').trigger('click')
    await flushPromises()
    const menu = body().querySelector('[data-testid="row-actions-menu"]')
    expect(menu).not.toBeNull()

    const deleteButton = body().querySelector<HTMLButtonElement>('[data-testid="row-actions-item-Delete"]')!
    expect(deleteButton.disabled).toBe(true)
    expect(deleteButton.dataset.tone).toBe('danger')
    deleteButton.parentElement!.dispatchEvent(new Event('pointerenter'))
    await nextTick()
    expect(body().querySelector('[data-testid="row-actions-hint"]')?.textContent?.trim()).toBe(
      'Stop the session first',
    )
    deleteButton.click()
    await nextTick()
    expect(remove).not.toHaveBeenCalled()
    deleteButton.parentElement!.dispatchEvent(new Event('pointerleave'))
    await nextTick()
    expect(body().querySelector('[data-testid="row-actions-hint"]')).toBeNull()

    body().querySelector<HTMLButtonElement>('[data-testid="row-actions-item-Edit"]')!.click()
    await flushPromises()
    expect(edit).toHaveBeenCalledTimes(1)
    expect(body().querySelector('[data-testid="row-actions-menu"]')).toBeNull()
  })
})
