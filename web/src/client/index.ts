import { inject, type InjectionKey } from 'vue'
import { isDesktopShell } from '@/shell/bridge'
import { createShellClient, type DesktopClient } from './shell-client'

export type { DesktopClient } from './shell-client'
export { createShellClient } from './shell-client'
export * from './cloud-sync-errors'

export const DESKTOP_CLIENT_KEY = 'desktop-client' as unknown as InjectionKey<DesktopClient>

// The browser preview and its generated fixtures are fetched only outside the desktop shell,
// so the shipped window never loads them.
export async function createDesktopClient(): Promise<DesktopClient> {
  if (isDesktopShell()) return createShellClient()
  const { createBrowserPreviewClient } = await import('./preview/browser-preview-client')
  return createBrowserPreviewClient()
}

/** The page's one client, provided by the page boot. */
export function useDesktopClient(): DesktopClient {
  const client = inject(DESKTOP_CLIENT_KEY, null)
  if (!client) throw new Error('No desktop client was provided.')
  return client
}
