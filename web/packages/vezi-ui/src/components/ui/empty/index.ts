import { cva, type VariantProps } from 'class-variance-authority'

export { default as Empty } from './Empty.vue'
export { default as EmptyHeader } from './EmptyHeader.vue'
export { default as EmptyMedia } from './EmptyMedia.vue'
export { default as EmptyTitle } from './EmptyTitle.vue'
export { default as EmptyDescription } from './EmptyDescription.vue'
export { default as EmptyContent } from './EmptyContent.vue'

export const emptyMediaVariants = cva('flex shrink-0 items-center justify-center', {
  variants: {
    variant: {
      default: 'bg-transparent',
      icon: 'size-12 rounded-full border bg-muted text-muted-foreground',
    },
  },
  defaultVariants: { variant: 'icon' },
})

export type EmptyMediaVariant = NonNullable<VariantProps<typeof emptyMediaVariants>['variant']>
