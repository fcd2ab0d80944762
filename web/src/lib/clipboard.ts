import { onBeforeUnmount, ref } from 'vue'

/** Writes text to the clipboard; a failure is only logged, the screen stays as it is. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text)
    return true
  } catch (err) {
    console.error('Failed to copy:', err)
    return false
  }
}

/** A copy action whose "copied" flag falls back after 1.8 s. */
export function useCopiedFlag() {
  const copied = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const reset = () => {
    if (timer) clearTimeout(timer)
    timer = null
    copied.value = false
  }
  async function copy(text: string) {
    if (!(await copyText(text))) return
    reset()
    copied.value = true
    timer = setTimeout(() => (copied.value = false), 1800)
  }
  onBeforeUnmount(reset)
  return { copied, copy, reset }
}
