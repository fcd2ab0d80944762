import { computed, getCurrentInstance, onMounted, ref, shallowRef, watch } from 'vue'
import { getLocalTimeZone, parseDate, today, type DateValue } from '@internationalized/date'
import type { DateRange } from 'reka-ui'
import { customButtonLabel, RANGE_DAYS, RANGE_PRESETS, type RangePreset } from './chart-logic'

/**
 * The range choice both chart cards share: a preset, or an applied custom range. The custom
 * calendar opens on the days the chart shows (`shown`, local "YYYY-MM-DD" texts), so picking a
 * range starts from what is on screen.
 */
export function useRangeChoice(
  testIdPrefix: string,
  onChange: () => void,
  shown?: () => { start: string; end: string } | null,
) {
  const preset = ref<RangePreset>('7d')
  const custom = ref<{ start: string; end: string } | null>(null)
  const customSelected = ref(false)
  const now = today(getLocalTimeZone())
  const presetDays = (p: RangePreset): DateRange => ({ start: now.subtract({ days: RANGE_DAYS[p] - 1 }), end: now })
  const calendar = shallowRef<DateRange>(presetDays(preset.value))
  // The card's range depends on this choice, so it is read once the card is set up.
  if (shown && getCurrentInstance()) {
    onMounted(() =>
      watch(
        shown,
        (range) => {
          if (customSelected.value || !range) return
          try {
            calendar.value = { start: parseDate(range.start), end: parseDate(range.end) }
          } catch {
            calendar.value = presetDays(preset.value)
          }
        },
        { immediate: true },
      ),
    )
  }

  const rangeOptions = RANGE_PRESETS.map((value) => ({ value, label: value, testId: `${testIdPrefix}-range-${value}` }))
  const rangeValue = computed(() => (customSelected.value ? '' : preset.value))
  const customLabel = computed(() => customButtonLabel(custom.value))

  function choosePreset(value: string) {
    if (!(RANGE_PRESETS as string[]).includes(value)) return
    preset.value = value as RangePreset
    custom.value = null
    customSelected.value = false
    calendar.value = presetDays(preset.value)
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
