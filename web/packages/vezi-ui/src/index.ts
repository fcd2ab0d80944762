export { cn } from './lib/utils'
export * from './common/foundation'

// Base controls over the headless kit.
export * from './components/ui/button'
export * from './components/ui/input'
export * from './components/ui/textarea'
export * from './components/ui/checkbox'
export * from './components/ui/switch'
export * from './components/ui/select'
export * from './components/ui/tabs'
export * from './components/ui/toggle-group'
export * from './components/ui/range-calendar'
export * from './components/ui/badge'
export * from './components/ui/tooltip'
export * from './components/ui/popover'
export * from './components/ui/dialog'
export * from './components/ui/avatar'
export * from './components/ui/skeleton'
export * from './components/ui/card'
export * from './components/ui/table'
export * from './components/ui/empty'

// The design system's vocabulary.
export * from './common'
export { default as VeziListViewSurface } from './components/VeziListViewSurface.vue'

// The generic list view and table.
export * from './components/entity-list'
