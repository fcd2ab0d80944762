import { computed, ref, watch, type Ref, type WritableComputedRef } from 'vue'

// A value that follows the bound model when the caller binds one and keeps
// its own state otherwise (starting from the default value).
export function useVModel<P extends Record<string, unknown>, K extends keyof P & string, T = NonNullable<P[K]>>(
  props: P,
  key: K,
  emit: (event: `update:${K}`, value: T) => void,
  defaultValue?: () => T | undefined,
): WritableComputedRef<T | undefined> {
  const local: Ref<T | undefined> = ref(defaultValue?.()) as Ref<T | undefined>
  watch(
    () => props[key],
    (v) => {
      if (v !== undefined) local.value = v as unknown as T
    },
    { immediate: true },
  )
  return computed({
    get: () => (props[key] !== undefined ? (props[key] as unknown as T) : local.value),
    set: (v) => {
      local.value = v
      emit(`update:${key}`, v as T)
    },
  })
}
