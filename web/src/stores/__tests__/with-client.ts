// Runs a store's set-up inside an app that provides `client` as the page's one client.
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'

export type Client = Partial<Record<keyof DesktopClient, (...args: any[]) => any>>

export function withClient<T>(client: Client, make: () => T): T {
  const app = createApp({})
  const pinia = createPinia()
  app.provide(DESKTOP_CLIENT_KEY, client as unknown as DesktopClient)
  app.use(pinia)
  setActivePinia(pinia)
  return app.runWithContext(make)
}
