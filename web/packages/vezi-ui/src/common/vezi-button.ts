import { cva } from 'class-variance-authority'

export type VeziButtonTone = 'primary' | 'secondary' | 'ghost' | 'ghostBorder' | 'danger' | 'quiet' | 'toolbar' | 'nav'
export type VeziButtonSize = 'xs' | 's' | 'sm' | 'm' | 'l' | 'xl' | 'xxl'

export const veziButtonTones = cva('', {
  variants: {
    tone: {
      primary: 'bg-primary text-primary-foreground shadow-sm hover:bg-primary/92 active:bg-primary/88',
      secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/85 active:bg-secondary/75',
      ghost:
        'bg-transparent text-foreground/90 shadow-none hover:bg-accent hover:text-accent-foreground active:bg-accent/80',
      ghostBorder:
        'border border-border/80 bg-transparent text-foreground shadow-none hover:bg-accent/65 hover:text-accent-foreground active:bg-accent/85',
      danger:
        'border-0 bg-transparent text-destructive shadow-none hover:bg-muted/65 hover:text-destructive active:bg-muted/80 focus-visible:ring-destructive/15',
      quiet:
        'bg-transparent text-muted-foreground shadow-none hover:bg-muted/55 hover:text-foreground active:bg-muted/75',
      toolbar:
        'bg-transparent text-muted-foreground shadow-none hover:bg-foreground/5 hover:text-foreground active:bg-foreground/8',
      nav: 'bg-transparent text-foreground shadow-none hover:bg-zinc-50 hover:text-zinc-950 active:bg-zinc-50',
    },
  },
})

// Applied after the bare chrome, so a bare selected button still shows them.
export const veziButtonSelected = cva('', {
  variants: {
    tone: {
      primary: 'bg-primary text-primary-foreground',
      secondary: 'bg-secondary text-secondary-foreground',
      ghost:
        'border border-primary/35 bg-primary/10 text-primary hover:bg-primary/12 hover:text-primary active:bg-primary/15',
      ghostBorder:
        'border border-primary/35 bg-primary/10 text-primary hover:bg-primary/12 hover:text-primary active:bg-primary/15',
      danger: 'bg-muted text-destructive',
      quiet: 'border border-primary/30 bg-primary/10 text-primary hover:bg-primary/10 hover:text-primary active:bg-primary/10',
      toolbar: 'bg-card text-foreground shadow-sm',
      nav: 'bg-zinc-100 text-zinc-950 shadow-[0_16px_28px_-24px_rgba(24,24,27,0.12)] hover:bg-zinc-100 active:bg-zinc-100',
    },
  },
})

export const veziButtonSizes = cva('', {
  variants: {
    size: {
      xs: 'h-6 gap-1 px-2.5 has-[>svg]:px-2.5 text-[11px] font-semibold [&_svg:not([class*=size-])]:size-3',
      s: 'h-7 gap-1 px-3 has-[>svg]:px-3 text-xs font-medium [&_svg:not([class*=size-])]:size-3',
      sm: 'h-8 gap-1.5 px-3.5 has-[>svg]:px-3.5 text-sm font-medium [&_svg:not([class*=size-])]:size-4',
      m: 'h-9 gap-2 px-4 has-[>svg]:px-4 text-sm font-semibold [&_svg:not([class*=size-])]:size-4',
      l: 'h-10 gap-2 px-5 has-[>svg]:px-5 text-sm font-semibold [&_svg:not([class*=size-])]:size-5',
      xl: 'h-11 gap-3 px-6 has-[>svg]:px-6 text-sm font-semibold [&_svg:not([class*=size-])]:size-5',
      xxl: 'h-12 gap-3 px-7 has-[>svg]:px-7 text-base font-semibold [&_svg:not([class*=size-])]:size-6',
    },
    iconOnly: { true: 'px-0 has-[>svg]:px-0', false: '' },
  },
  compoundVariants: [
    { size: 'xs', iconOnly: true, class: 'size-6' },
    { size: 's', iconOnly: true, class: 'size-7' },
    { size: 'sm', iconOnly: true, class: 'size-8' },
    { size: 'm', iconOnly: true, class: 'size-9' },
    { size: 'l', iconOnly: true, class: 'size-10' },
    { size: 'xl', iconOnly: true, class: 'size-11' },
    { size: 'xxl', iconOnly: true, class: 'size-12' },
  ],
})

export const veziButtonJustify = {
  center: 'justify-center',
  start: 'justify-start text-left',
  between: 'justify-between text-left',
} as const

export const veziButtonBare =
  'border-0 bg-transparent p-0 has-[>svg]:p-0 shadow-none hover:bg-transparent active:bg-transparent focus-visible:ring-0 focus-visible:border-transparent'
