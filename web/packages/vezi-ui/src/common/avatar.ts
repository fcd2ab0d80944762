export type VeziAvatarSize = 'xs' | 's' | 'm' | 'l' | 'xl' | 'xxl'

/** "Ada Lovelace" → "AL", "Grace" → "G", blank → "?". */
export function avatarInitials(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean)
  const first = parts[0]
  if (!first) return '?'
  const last = parts.length > 1 ? parts[parts.length - 1] : undefined
  // Whole code points, so a name starting with an astral character keeps it intact.
  const initial = (word: string) => Array.from(word)[0] ?? ''
  return (initial(first) + (last ? initial(last) : '')).toUpperCase()
}

export const avatarSizeClasses: Record<VeziAvatarSize, string> = {
  xs: 'size-5 text-[10px]',
  s: 'size-6 text-xs',
  m: 'size-8 text-sm',
  l: 'size-10 text-base',
  xl: 'size-12 text-lg',
  xxl: 'size-16 text-xl',
}
