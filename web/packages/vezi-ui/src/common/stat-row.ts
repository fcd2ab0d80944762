/** The bar's width in percent, or null when no bar is drawn. */
export function statRowPercent(progress: number | null | undefined): number | null {
  if (typeof progress !== 'number' || Number.isNaN(progress)) return null
  return Math.min(100, Math.max(0, Math.round(progress)))
}
