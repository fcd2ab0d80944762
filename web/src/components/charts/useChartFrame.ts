import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

/**
 * Whether a chart may be drawn into `box`: only after the first animation frame of
 * the mounted component, and only while the box has a size (a hidden or collapsed
 * box would draw a zero-sized canvas). The box may appear later than the component,
 * for example once a loading placeholder gives way.
 */
export function useChartFrame(box: Ref<HTMLElement | null>) {
  const frameSeen = ref(false)
  const ready = ref(false)
  let frame: number | null = null
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => update())

  function update() {
    const el = box.value
    ready.value = frameSeen.value && !!el && el.clientWidth > 0 && el.clientHeight > 0
  }

  watch(
    box,
    (el, previous) => {
      if (previous) observer?.unobserve(previous)
      if (el) observer?.observe(el)
      update()
    },
    { flush: 'post' },
  )

  onMounted(() => {
    if (box.value) observer?.observe(box.value)
    frame = requestAnimationFrame(() => {
      frame = null
      frameSeen.value = true
      update()
    })
  })

  onBeforeUnmount(() => {
    if (frame !== null) cancelAnimationFrame(frame)
    observer?.disconnect()
  })

  return { ready }
}
