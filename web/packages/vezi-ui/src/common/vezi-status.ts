import { cva } from 'class-variance-authority'

export type VeziTone = 'neutral' | 'success' | 'warning' | 'danger' | 'info'
export type VeziStatusBadgeVariant = 'soft' | 'outline' | 'solid'
export type VeziStatusBadgeSize = 'xs' | 's' | 'm'

export const veziStatusBadgeVariants = cva(
  'inline-flex items-center justify-center whitespace-nowrap border font-semibold uppercase',
  {
    variants: {
      tone: { neutral: '', success: '', warning: '', danger: '', info: '' },
      variant: { soft: '', outline: 'bg-transparent', solid: 'border-transparent' },
      size: {
        xs: 'px-2 py-0.5 text-[10px] tracking-[0.1em]',
        s: 'px-2.5 py-1 text-[11px] tracking-[0.12em]',
        m: 'px-3 py-1.5 text-xs tracking-[0.12em]',
      },
    },
    compoundVariants: [
      { tone: 'neutral', variant: 'soft', class: 'border-border/80 bg-muted/60 text-muted-foreground' },
      { tone: 'neutral', variant: 'outline', class: 'border-border/80 text-foreground' },
      { tone: 'neutral', variant: 'solid', class: 'bg-primary text-primary-foreground' },
      { tone: 'success', variant: 'soft', class: 'border-emerald-500/20 bg-emerald-500/10 text-emerald-700' },
      { tone: 'success', variant: 'outline', class: 'border-emerald-500/30 text-emerald-700' },
      { tone: 'success', variant: 'solid', class: 'bg-emerald-600 text-white' },
      { tone: 'warning', variant: 'soft', class: 'border-amber-500/20 bg-amber-500/10 text-amber-800' },
      { tone: 'warning', variant: 'outline', class: 'border-amber-500/30 text-amber-800' },
      { tone: 'warning', variant: 'solid', class: 'bg-amber-500 text-amber-950' },
      { tone: 'danger', variant: 'soft', class: 'border-destructive/20 bg-destructive/10 text-destructive-text' },
      { tone: 'danger', variant: 'outline', class: 'border-destructive/30 text-destructive' },
      { tone: 'danger', variant: 'solid', class: 'bg-destructive text-white' },
      { tone: 'info', variant: 'soft', class: 'border-sky-500/20 bg-sky-500/10 text-sky-700' },
      { tone: 'info', variant: 'outline', class: 'border-sky-500/30 text-sky-700' },
      { tone: 'info', variant: 'solid', class: 'bg-sky-600 text-white' },
    ],
    defaultVariants: { tone: 'neutral', variant: 'soft', size: 's' },
  },
)

export const veziAlertTones: Record<VeziTone, string> = {
  neutral: 'border-border/80 bg-card text-foreground',
  info: 'border-sky-500/20 bg-sky-500/10 text-sky-800',
  success: 'border-emerald-500/20 bg-emerald-500/10 text-emerald-800',
  warning: 'border-amber-500/20 bg-amber-500/10 text-amber-900',
  danger: 'border-destructive/20 bg-destructive/10 text-destructive-text',
}

/** Accent bars and progress fills use the bright step of each family. */
export const veziAccentFill: Record<VeziTone | 'primary', string> = {
  neutral: 'bg-muted-foreground/70',
  primary: 'bg-primary',
  success: 'bg-emerald-500',
  warning: 'bg-amber-500',
  danger: 'bg-destructive',
  info: 'bg-sky-500',
}

/** Signal text in each family's own text token. */
export const veziToneText: Record<VeziTone, string> = {
  neutral: 'text-muted-foreground',
  success: 'text-success-text',
  warning: 'text-warning-text',
  danger: 'text-destructive',
  info: 'text-info-text',
}

/** Remaining share of a usage window as a tone: failure when none is left, caution below a quarter. */
export function leftPercentTone(left: number): VeziTone {
  if (left <= 0) return 'danger'
  if (left < 25) return 'warning'
  return 'success'
}
