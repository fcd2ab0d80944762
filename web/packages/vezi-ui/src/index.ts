export { cn } from './lib/utils'
