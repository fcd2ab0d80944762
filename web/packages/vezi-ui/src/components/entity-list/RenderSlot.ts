import type { FunctionalComponent, Slot } from 'vue'

/** Renders a slot function handed down from the table, so a row can be its own component. */
export const RenderSlot: FunctionalComponent<{ slotFn?: Slot; item: unknown }> = (props) => props.slotFn?.({ item: props.item }) ?? null
RenderSlot.props = ['slotFn', 'item']
