import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/**
 * Whether a chart may be drawn into `box`: only after the first animation frame of
 * the mounted component, and only while the box has a size (a hidden or collapsed
 * box would draw a zero-sized canvas).
 */
export function useChartFrame(box: Ref<HTMLElement | null>) {
  const frameSeen = ref(false)
  const hasSize = ref(false)
  const ready = ref(false)
  let frame: number | null = null
  let observer: ResizeObserver | null = null

  const update = () => {
    const el = box.value
    hasSize.value = !!el && el.clientWidth > 0 && el.clientHeight > 0
    ready.value = frameSeen.value && hasSize.value
  }

  onMounted(() => {
    frame = requestAnimationFrame(() => {
      frame = null
      frameSeen.value = true
      update()
    })
    if (typeof ResizeObserver !== 'undefined' && box.value) {
      observer = new ResizeObserver(update)
      observer.observe(box.value)
    }
  })

  onBeforeUnmount(() => {
    if (frame !== null) cancelAnimationFrame(frame)
    observer?.disconnect()
  })

  return { ready }
}
