import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'

export type Handlers = Partial<Record<keyof DesktopClient, (...args: any[]) => unknown>>

/** A client that answers only the listed methods and records every call; any other call rejects. */
export function fakeClient(handlers: Handlers) {
  const calls: [string, unknown[]][] = []
  const client = new Proxy({} as DesktopClient, {
    get: (_t, name: string) => async (...args: unknown[]) => {
      calls.push([name, args])
      const handler = handlers[name as keyof DesktopClient]
      if (!handler) throw new Error(`unexpected call: ${name}`)
      return handler(...args)
    },
  })
  return { client, calls }
}

/** A fresh store from `useStore`, on a fresh Pinia, with a fake client that answers `handlers`. */
export function storeWith<S>(useStore: () => S, handlers: Handlers) {
  const { client, calls } = fakeClient(handlers)
  const app = createApp({})
  const pinia = createPinia()
  app.provide(DESKTOP_CLIENT_KEY, client)
  app.use(pinia)
  setActivePinia(pinia)
  return { store: app.runWithContext(() => useStore()), calls }
}
