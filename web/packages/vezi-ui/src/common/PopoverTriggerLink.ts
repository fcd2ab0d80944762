import { defineComponent, watchEffect } from 'vue'
import { injectPopoverRootContext } from 'reka-ui'

/**
 * The popover's trigger is the caller's own control, not a kit trigger, so the
 * kit does not know its id: this hands the ids over, for the panel's
 * `aria-labelledby` and the control's `aria-controls`.
 */
export const PopoverTriggerLink = defineComponent({
  name: 'PopoverTriggerLink',
  props: { triggerId: { type: String, default: '' }, contentId: { type: String, required: true } },
  setup(props) {
    const root = injectPopoverRootContext()
    watchEffect(() => {
      root.contentId = props.contentId
      if (props.triggerId) root.triggerId = props.triggerId
    })
    return () => null
  },
})
