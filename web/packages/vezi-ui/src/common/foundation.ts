// The named scales of the design system. Components and views pick a step by
// name; the classes below read the tokens of the page's style sheet. Every
// class is written out in full so that the style framework finds it.

export type SpaceStep = 'none' | 'xs' | 's' | 'sm' | 'm' | 'l' | 'xl' | 'xxl'
export type SpacerStep = Exclude<SpaceStep, 'none'>
export type RadiusStep = 'none' | 'nested' | 'control' | 'section' | 'card' | 'panel' | 'pill'
export type ShadowStep = 'none' | 'subtle' | 'raised' | 'floating' | 'overlay' | 'inner'
export type GridPreset = 'halves' | 'thirds' | 'quarters' | 'sidebar' | 'dashboard'

export const spaceSteps: readonly SpaceStep[] = ['none', 'xs', 's', 'sm', 'm', 'l', 'xl', 'xxl']

export const spaceValues: Record<SpaceStep, string> = {
  none: '0px',
  xs: '4px',
  s: '8px',
  sm: '12px',
  m: '16px',
  l: '24px',
  xl: '32px',
  xxl: '40px',
}

const gap: Record<SpaceStep, string> = {
  none: 'gap-0',
  xs: 'gap-(--space-xs)',
  s: 'gap-(--space-s)',
  sm: 'gap-(--space-sm)',
  m: 'gap-(--space-m)',
  l: 'gap-(--space-l)',
  xl: 'gap-(--space-xl)',
  xxl: 'gap-(--space-xxl)',
}

const inset: Record<SpaceStep, string> = {
  none: 'p-0',
  xs: 'p-(--space-xs)',
  s: 'p-(--space-s)',
  sm: 'p-(--space-sm)',
  m: 'p-(--space-m)',
  l: 'p-(--space-l)',
  xl: 'p-(--space-xl)',
  xxl: 'p-(--space-xxl)',
}

const insetX: Record<SpaceStep, string> = {
  none: 'px-0',
  xs: 'px-(--space-xs)',
  s: 'px-(--space-s)',
  sm: 'px-(--space-sm)',
  m: 'px-(--space-m)',
  l: 'px-(--space-l)',
  xl: 'px-(--space-xl)',
  xxl: 'px-(--space-xxl)',
}

const insetY: Record<SpaceStep, string> = {
  none: 'py-0',
  xs: 'py-(--space-xs)',
  s: 'py-(--space-s)',
  sm: 'py-(--space-sm)',
  m: 'py-(--space-m)',
  l: 'py-(--space-l)',
  xl: 'py-(--space-xl)',
  xxl: 'py-(--space-xxl)',
}

const insetTop: Record<SpaceStep, string> = {
  none: 'pt-0',
  xs: 'pt-(--space-xs)',
  s: 'pt-(--space-s)',
  sm: 'pt-(--space-sm)',
  m: 'pt-(--space-m)',
  l: 'pt-(--space-l)',
  xl: 'pt-(--space-xl)',
  xxl: 'pt-(--space-xxl)',
}

const insetRight: Record<SpaceStep, string> = {
  none: 'pr-0',
  xs: 'pr-(--space-xs)',
  s: 'pr-(--space-s)',
  sm: 'pr-(--space-sm)',
  m: 'pr-(--space-m)',
  l: 'pr-(--space-l)',
  xl: 'pr-(--space-xl)',
  xxl: 'pr-(--space-xxl)',
}

const insetBottom: Record<SpaceStep, string> = {
  none: 'pb-0',
  xs: 'pb-(--space-xs)',
  s: 'pb-(--space-s)',
  sm: 'pb-(--space-sm)',
  m: 'pb-(--space-m)',
  l: 'pb-(--space-l)',
  xl: 'pb-(--space-xl)',
  xxl: 'pb-(--space-xxl)',
}

const insetLeft: Record<SpaceStep, string> = {
  none: 'pl-0',
  xs: 'pl-(--space-xs)',
  s: 'pl-(--space-s)',
  sm: 'pl-(--space-sm)',
  m: 'pl-(--space-m)',
  l: 'pl-(--space-l)',
  xl: 'pl-(--space-xl)',
  xxl: 'pl-(--space-xxl)',
}

const marginTop: Record<SpaceStep, string> = {
  none: 'mt-0',
  xs: 'mt-(--space-xs)',
  s: 'mt-(--space-s)',
  sm: 'mt-(--space-sm)',
  m: 'mt-(--space-m)',
  l: 'mt-(--space-l)',
  xl: 'mt-(--space-xl)',
  xxl: 'mt-(--space-xxl)',
}

const bleedStart: Record<SpaceStep, string> = {
  none: 'ml-0',
  xs: '-ml-(--space-xs)',
  s: '-ml-(--space-s)',
  sm: '-ml-(--space-sm)',
  m: '-ml-(--space-m)',
  l: '-ml-(--space-l)',
  xl: '-ml-(--space-xl)',
  xxl: '-ml-(--space-xxl)',
}

const bleedEnd: Record<SpaceStep, string> = {
  none: 'mr-0',
  xs: '-mr-(--space-xs)',
  s: '-mr-(--space-s)',
  sm: '-mr-(--space-sm)',
  m: '-mr-(--space-m)',
  l: '-mr-(--space-l)',
  xl: '-mr-(--space-xl)',
  xxl: '-mr-(--space-xxl)',
}

const spacerWidth: Record<SpacerStep, string> = {
  xs: 'w-(--space-xs)',
  s: 'w-(--space-s)',
  sm: 'w-(--space-sm)',
  m: 'w-(--space-m)',
  l: 'w-(--space-l)',
  xl: 'w-(--space-xl)',
  xxl: 'w-(--space-xxl)',
}

const spacerHeight: Record<SpacerStep, string> = {
  xs: 'h-(--space-xs)',
  s: 'h-(--space-s)',
  sm: 'h-(--space-sm)',
  m: 'h-(--space-m)',
  l: 'h-(--space-l)',
  xl: 'h-(--space-xl)',
  xxl: 'h-(--space-xxl)',
}

const radius: Record<RadiusStep, string> = {
  none: 'rounded-none',
  nested: 'rounded-(--radius-nested)',
  control: 'rounded-(--radius-control)',
  section: 'rounded-(--radius-section)',
  card: 'rounded-(--radius-card-md)',
  panel: 'rounded-(--radius-panel)',
  pill: 'rounded-full',
}

const shadow: Record<ShadowStep, string> = {
  none: 'shadow-none',
  subtle: 'shadow-(--shadow-surface-subtle)',
  raised: 'shadow-(--shadow-surface-raised)',
  floating: 'shadow-(--shadow-surface-floating)',
  overlay: 'shadow-(--shadow-surface-overlay)',
  inner: 'shadow-(--shadow-surface-inner)',
}

const grid: Record<GridPreset, string> = {
  halves: 'grid-cols-1 xl:grid-cols-2',
  thirds: 'grid-cols-1 xl:grid-cols-3',
  quarters: 'grid-cols-1 md:grid-cols-2 xl:grid-cols-4',
  sidebar: 'grid-cols-1 xl:grid-cols-[minmax(0,1.2fr)_minmax(0,0.8fr)]',
  dashboard: 'grid-cols-1 xl:grid-cols-12',
}

export const foundation = {
  gap,
  inset,
  insetX,
  insetY,
  insetTop,
  insetRight,
  insetBottom,
  insetLeft,
  marginTop,
  bleedStart,
  bleedEnd,
  spacerWidth,
  spacerHeight,
  radius,
  shadow,
  grid,
} as const
