import { clsx, type ClassValue } from 'clsx'
import { twMerge } from 'tailwind-merge'

// Later classes win over earlier ones that set the same property, so a
// caller's class can override any single style a component sets.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs))
}
