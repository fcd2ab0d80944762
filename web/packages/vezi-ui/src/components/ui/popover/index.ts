export { default as Popover } from './Popover.vue'
export { default as PopoverTrigger } from './PopoverTrigger.vue'
export { default as PopoverContent } from './PopoverContent.vue'
export { default as PopoverPortal } from './PopoverPortal.vue'
export { default as PopoverAnchor } from './PopoverAnchor.vue'

// Shared by PopoverContent and the design system's popover: the look of a
// floating panel apart from its width, radius and padding.
export const popoverMotionClasses =
  'z-50 outline-hidden data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95 data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=closed]:zoom-out-95 data-[side=bottom]:slide-in-from-top-2 data-[side=left]:slide-in-from-right-2 data-[side=right]:slide-in-from-left-2 data-[side=top]:slide-in-from-bottom-2'
