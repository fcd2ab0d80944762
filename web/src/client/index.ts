import { inject, type InjectionKey } from 'vue'
import { isDesktopShell } from '@/shell/bridge'
import { createShellClient, type DesktopClient } from './shell-client'
import { createBrowserPreviewClient } from './preview/browser-preview-client'

export type { DesktopClient } from './shell-client'
export { createShellClient } from './shell-client'
export { createBrowserPreviewClient } from './preview/browser-preview-client'
export * from './cloud-sync-errors'

export const DESKTOP_CLIENT_KEY = 'desktop-client' as unknown as InjectionKey<DesktopClient>

export function createDesktopClient(): DesktopClient {
  return isDesktopShell() ? createShellClient() : createBrowserPreviewClient()
}

/** The page's one client, provided by the page boot. */
export function useDesktopClient(): DesktopClient {
  const client = inject(DESKTOP_CLIENT_KEY, null)
  if (!client) throw new Error('No desktop client was provided.')
  return client
}
