import type { RadiusStep, SpaceStep } from './foundation'
import { foundation } from './foundation'

export type VeziCardSurface =
  | 'primary'
  | 'secondary'
  | 'ghost'
  | 'inset'
  | 'elevated'
  | 'danger'
  | 'warning'
  | 'info'
  | 'placeholder'
export type VeziCardSize = 's' | 'sm' | 'm' | 'l'

export const veziCardSurfaces: Record<VeziCardSurface, string> = {
  primary: 'bg-card border-border/80 text-foreground shadow-(--shadow-surface-subtle)',
  secondary: 'bg-background border-border/75 text-foreground/92 shadow-none',
  ghost: 'bg-transparent border-border/70 text-foreground/92 shadow-none',
  inset: 'bg-muted/55 border-border/75 text-foreground shadow-none',
  elevated: 'bg-card border-border/80 text-foreground shadow-(--shadow-surface-raised)',
  danger: 'bg-destructive/10 border-destructive/20 text-destructive-text shadow-none',
  warning: 'bg-amber-500/10 border-amber-500/20 text-amber-900 shadow-none',
  info: 'bg-sky-500/10 border-sky-500/20 text-sky-800 shadow-none',
  placeholder: 'bg-background/60 border-border/80 border-dashed text-muted-foreground shadow-none',
}

export const veziCardSizes: Record<VeziCardSize, { radius: string; padding: SpaceStep; gap: SpaceStep }> = {
  s: { radius: 'rounded-(--radius-card-sm)', padding: 'sm', gap: 's' },
  sm: { radius: 'rounded-(--radius-card-sm)', padding: 'm', gap: 'sm' },
  m: { radius: 'rounded-(--radius-card-md)', padding: 'l', gap: 'm' },
  l: { radius: 'rounded-(--radius-card-lg)', padding: 'l', gap: 'l' },
}

export interface VeziCardChoice {
  surface?: VeziCardSurface
  tone?: VeziCardSurface
  size?: VeziCardSize
  padding?: SpaceStep
  gap?: SpaceStep
  radius?: RadiusStep
  orientation?: 'vertical' | 'horizontal'
  active?: boolean
  interactive?: boolean
}

/** The card's classes before the caller's own: a given step wins over the size's. */
export function veziCardClasses(choice: VeziCardChoice): string[] {
  const size = veziCardSizes[choice.size ?? 'm']
  const look = choice.surface ?? choice.tone ?? 'primary'
  return [
    'flex w-full border transition-[color,background-color,border-color,box-shadow] duration-150 ease-[cubic-bezier(.4,0,.2,1)]',
    choice.orientation === 'horizontal' ? 'flex-row items-center' : 'flex-col',
    choice.radius ? foundation.radius[choice.radius] : size.radius,
    foundation.inset[choice.padding ?? size.padding],
    foundation.gap[choice.gap ?? size.gap],
    veziCardSurfaces[look],
    choice.active
      ? 'border-primary/20 bg-primary/6 text-foreground shadow-none'
      : choice.interactive
        ? 'hover:border-primary/20 hover:bg-muted/50'
        : '',
  ]
}
