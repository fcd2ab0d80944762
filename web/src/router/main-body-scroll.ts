// The window never scrolls (the body is fixed); the layout's main body does.
// So the position restored on back and forward is the main body's, kept per
// history entry while the user scrolls.
const positions = new Map<number, number>()
let body: HTMLElement | null = null

function entryKey(): number | null {
  const position = (window.history.state as { position?: unknown } | null)?.position
  return typeof position === 'number' ? position : null
}

function remember() {
  const key = entryKey()
  if (body && key !== null) positions.set(key, body.scrollTop)
}

/** The layout hands its main body over when it mounts and takes it back (null) when it unmounts. */
export function attachMainBody(el: HTMLElement | null) {
  body?.removeEventListener('scroll', remember)
  body = el
  body?.addEventListener('scroll', remember, { passive: true })
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

/** Back and forward restore the entry's position once the view has rendered; every other navigation starts at the top. */
export async function scrollMainBody(fromHistory: boolean): Promise<void> {
  const key = entryKey()
  const target = fromHistory && key !== null ? (positions.get(key) ?? 0) : 0
  if (!body) return
  if (target === 0) {
    if (body.scrollTop !== 0) body.scrollTo({ left: 0, top: 0 })
    return
  }
  // A view that loads its rows grows over a few frames; give it that long to reach the position.
  for (let i = 0; i < 30 && body.scrollHeight - body.clientHeight < target; i++) await nextFrame()
  body.scrollTo({ left: 0, top: target })
}

export const ROUTE_TITLES: Record<string, string> = {
  dashboard: 'Home',
  sessions: 'Sessions',
  projects: 'Projects',
  threads: 'Threads',
  'session-detail': 'Session',
  settings: 'Settings',
  accounts: 'Accounts',
  'design-lab': 'Design Lab',
}

export function documentTitle(routeName: unknown): string {
  const title = typeof routeName === 'string' ? ROUTE_TITLES[routeName] : undefined
  return title ? `${title} · Quorvane` : 'Quorvane'
}
