// Virtual rows inside the layout's scrolling element, for every long list of
// the page: the session detail's tabs, the worktrees and the cloud history.
// Rows start at a guessed height and are measured once drawn; the virtual list
// watches every drawn row for size changes, so a row that grows (an expanded
// card, a late-loaded text) moves the rows below it without help.
import { computed, inject, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { measureElement, useVirtualizer } from '@tanstack/vue-virtual'
import { SCROLL_CONTAINER_KEY } from '@/layout/keys'

export interface VirtualRowsOptions {
  count: () => number
  estimateSize: (index: number) => number
  /** Keeps measured heights with their row when the list is filtered or regrouped. */
  rowKey?: (index: number) => string | number
  overscan: number
}

const BOTTOM_SLACK_PX = 48

export function useVirtualRows(options: VirtualRowsOptions) {
  const scrollElement = inject<Ref<HTMLElement | null>>(SCROLL_CONTAINER_KEY, ref(null))
  const listEl = ref<HTMLElement | null>(null)
  const fallback = ref(false)
  const listOffset = ref(0)

  const virtualizer = useVirtualizer(
    computed(() => ({
      count: options.count(),
      getScrollElement: () => scrollElement.value,
      estimateSize: options.estimateSize,
      ...(options.rowKey ? { getItemKey: options.rowKey } : {}),
      overscan: options.overscan,
      scrollMargin: listOffset.value,
      // A row of a hidden tab reports no height. Taking that as its size would
      // fit every row into the screen, draw them all, and measure them all as
      // nothing again; such a row keeps the height it had instead.
      measureElement: (el: Element, entry: ResizeObserverEntry | undefined, instance: Parameters<typeof measureElement>[2]) => {
        if (el.getClientRects().length > 0) return measureElement(el, entry, instance)
        const index = instance.indexFromElement(el)
        return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? options.estimateSize(index)
      },
    })),
  )

  const virtualItems = computed(() => virtualizer.value.getVirtualItems())
  const virtualMode = computed(() => !!scrollElement.value && !fallback.value)
  const drawn = computed(() => (virtualMode.value ? virtualItems.value : []))
  const rowIndices = computed(() =>
    virtualMode.value ? drawn.value.map((item) => item.index) : Array.from({ length: options.count() }, (_x, i) => i),
  )
  const totalSize = computed(() => virtualizer.value.getTotalSize())
  const shift = computed(() => (drawn.value.length ? drawn.value[0]!.start - listOffset.value : 0))

  function readOffset() {
    const parent = scrollElement.value
    const list = listEl.value
    if (!parent || !list) return
    listOffset.value = Math.max(0, list.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop)
  }

  function measureRow(el: unknown) {
    if (virtualMode.value && el instanceof HTMLElement) virtualizer.value.measureElement(el)
  }

  // At the very end the drawn rows can lag a frame behind: rows measured
  // shorter than their guess shrink the list, the browser pulls the scroll
  // position back, and the virtual list only hears of it with the next scroll
  // event. The rows catch up on their own then; drawing every row instead
  // would stick, so all that is worth doing here is to re-read where the list
  // starts, in case the content above it changed height since.
  function checkBottom() {
    const el = scrollElement.value
    if (!el || !virtualMode.value) return
    const items = drawn.value
    const last = items[items.length - 1]
    if (el.scrollHeight - (el.scrollTop + el.clientHeight) <= BOTTOM_SLACK_PX && last && last.index < options.count() - 1) {
      readOffset()
    }
  }

  /** Forget every measured height and measure again; for changes the rows cannot see themselves. */
  function remeasure() {
    readOffset()
    virtualizer.value.measure()
    checkBottom()
  }

  // Reading the scroll height forces a layout; once per frame is enough, and
  // by then the virtual list has taken the new position.
  let bottomFrame = 0
  let frame = 0
  function onScroll() {
    if (bottomFrame) return
    bottomFrame = requestAnimationFrame(() => {
      bottomFrame = 0
      checkBottom()
    })
  }

  let bound: HTMLElement | null = null
  function bindScroll(el: HTMLElement | null) {
    bound?.removeEventListener('scroll', onScroll)
    bound = el
    bound?.addEventListener('scroll', onScroll, { passive: true })
  }

  // Without rows from the virtual list (no layout yet, a hidden tab) every
  // row is drawn instead, so the list is never blank.
  watch([options.count, () => virtualItems.value.length, scrollElement], () => {
    if (!scrollElement.value) fallback.value = false
    else if (options.count() > 0 && virtualItems.value.length === 0) fallback.value = true
    else if (virtualItems.value.length > 0) fallback.value = false
  })

  // A list shown later than its rows arrived (behind a loading state) starts where it is drawn.
  watch(
    [options.count, scrollElement, listEl],
    async () => {
      bindScroll(scrollElement.value)
      await nextTick()
      remeasure()
    },
    { immediate: true },
  )

  onBeforeUnmount(() => {
    bindScroll(null)
    cancelAnimationFrame(bottomFrame)
    cancelAnimationFrame(frame)
  })

  /** Measure again once the next frame has laid out what just changed. */
  function remeasureSoon() {
    cancelAnimationFrame(frame)
    frame = requestAnimationFrame(remeasure)
  }

  return { listEl, virtualMode, rowIndices, totalSize, shift, measureRow, remeasureSoon }
}
