export type VeziPopoverAnchor =
  | 'bottom-auto'
  | 'top-start'
  | 'top-center'
  | 'top-end'
  | 'bottom-start'
  | 'bottom-center'
  | 'bottom-end'
export type VeziPopoverAlign = 'start' | 'center' | 'end'
export type VeziPopoverSize = 's' | 'sm' | 'm' | 'l' | 'xl'

export function popoverSide(anchor: VeziPopoverAnchor): 'top' | 'bottom' {
  return anchor.startsWith('top') ? 'top' : 'bottom'
}

/** The alignment an anchor names, or null for the automatic `bottom-auto`. */
export function popoverAnchorAlign(anchor: VeziPopoverAnchor): VeziPopoverAlign | null {
  if (anchor.endsWith('-start')) return 'start'
  if (anchor.endsWith('-end')) return 'end'
  if (anchor.endsWith('-center')) return 'center'
  return null
}

/** Automatic alignment: open towards the side of the window with more room. */
export function autoAlign(wrapper: Element | null, windowWidth: number): VeziPopoverAlign {
  if (!wrapper) return 'start'
  const rect = wrapper.getBoundingClientRect()
  return rect.left + rect.width / 2 > windowWidth / 2 ? 'end' : 'start'
}

export const popoverSizeClasses: Record<VeziPopoverSize, string> = {
  s: 'w-40 text-xs',
  sm: 'w-56 text-sm',
  m: 'w-72 text-sm',
  l: 'w-80 text-sm',
  xl: 'w-96 text-sm',
}

export const popoverVariantClasses = {
  panel: 'rounded-(--radius-card-sm) border border-border/80 bg-popover p-0 shadow-(--shadow-surface-overlay)',
  menu: 'rounded-[12px] border border-border/80 bg-popover p-0.5 shadow-(--shadow-surface-overlay)',
} as const
