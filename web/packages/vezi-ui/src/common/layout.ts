export type VeziAlign = 'start' | 'center' | 'end' | 'stretch'
export type VeziJustify = 'start' | 'center' | 'end' | 'between'

export const alignClasses: Record<VeziAlign, string> = {
  start: 'items-start',
  center: 'items-center',
  end: 'items-end',
  stretch: 'items-stretch',
}

export const justifyClasses: Record<VeziJustify, string> = {
  start: 'justify-start',
  center: 'justify-center',
  end: 'justify-end',
  between: 'justify-between',
}

export const splitStackClasses = {
  sm: 'flex-col sm:flex-row sm:justify-between',
  md: 'flex-col md:flex-row md:justify-between',
  lg: 'flex-col lg:flex-row lg:justify-between',
  never: 'flex-row justify-between',
} as const

export const splitAlignClasses = {
  sm: { start: 'sm:items-start', center: 'sm:items-center', end: 'sm:items-end', stretch: 'sm:items-stretch' },
  md: { start: 'md:items-start', center: 'md:items-center', end: 'md:items-end', stretch: 'md:items-stretch' },
  lg: { start: 'lg:items-start', center: 'lg:items-center', end: 'lg:items-end', stretch: 'lg:items-stretch' },
  never: alignClasses,
} as const
