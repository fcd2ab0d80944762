import { computed, ref, shallowRef } from 'vue'
import { getLocalTimeZone, today, type DateValue } from '@internationalized/date'
import type { DateRange } from 'reka-ui'
import { customButtonLabel, RANGE_PRESETS, type RangePreset } from './chart-logic'

/** The range choice both chart cards share: a preset, or an applied custom range. */
export function useRangeChoice(testIdPrefix: string, onChange: () => void) {
  const preset = ref<RangePreset>('7d')
  const custom = ref<{ start: string; end: string } | null>(null)
  const customSelected = ref(false)
  const now = today(getLocalTimeZone())
  const calendar = shallowRef<DateRange>({ start: now.subtract({ days: 30 }), end: now })

  const rangeOptions = RANGE_PRESETS.map((value) => ({ value, label: value, testId: `${testIdPrefix}-range-${value}` }))
  const rangeValue = computed(() => (customSelected.value ? '' : preset.value))
  const customLabel = computed(() => customButtonLabel(custom.value))

  function choosePreset(value: string) {
    if (!(RANGE_PRESETS as string[]).includes(value)) return
    preset.value = value as RangePreset
    custom.value = null
    customSelected.value = false
    onChange()
  }

  function applyCustom() {
    const { start, end } = calendar.value
    if (!start || !end) return
    custom.value = { start: (start as DateValue).toString(), end: (end as DateValue).toString() }
    customSelected.value = true
    onChange()
  }

  /** The range half of the chart header's inputs and outputs. */
  const headerBindings = computed(() => ({
    rangeValue: rangeValue.value,
    rangeOptions,
    customSelected: customSelected.value,
    customLabel: customLabel.value,
    calendarSelection: calendar.value,
    onRangeChange: choosePreset,
    onCalendarChange: (value: DateRange) => (calendar.value = value),
    onApplyCustom: applyCustom,
  }))

  return { preset, custom, customSelected, calendar, rangeOptions, rangeValue, customLabel, choosePreset, applyCustom, headerBindings }
}
