// The one way a store test gets its client: the page's app and Pinia around the store, and a
// client that answers only the commands the test lists. Any other command rejects, so a store
// that starts asking for something new fails its tests instead of passing on an empty answer.
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'

export type Handlers = Partial<Record<keyof DesktopClient, (...args: any[]) => unknown>>
export type Client = Handlers

/** A client that answers only the listed methods and records every call; any other call rejects. */
export function fakeClient(handlers: Handlers) {
  const calls: [string, unknown[]][] = []
  const client = new Proxy({} as DesktopClient, {
    get: (_t, name) => {
      // Not a command: what the runtime asks of any object (a thenable check, a symbol).
      if (typeof name === 'symbol' || name === 'then') return undefined
      return async (...args: unknown[]) => {
        calls.push([name, args])
        const handler = handlers[name as keyof DesktopClient]
        if (!handler) throw new Error(`unexpected call: ${name}`)
        return handler(...args)
      }
    },
  })
  return { client, calls }
}

/** Runs `make` (a store's set-up) inside a fresh app and Pinia whose client answers `handlers`. */
export function withFakeClient<T>(handlers: Handlers, make: () => T) {
  const { client, calls } = fakeClient(handlers)
  const app = createApp({})
  const pinia = createPinia()
  app.provide(DESKTOP_CLIENT_KEY, client)
  app.use(pinia)
  setActivePinia(pinia)
  return { result: app.runWithContext(make), calls }
}

/** As `withFakeClient`, for a test that needs only what `make` returns. */
export function withClient<T>(handlers: Handlers, make: () => T): T {
  return withFakeClient(handlers, make).result
}

/** A fresh store from `useStore`, on a fresh Pinia, with a fake client that answers `handlers`. */
export function storeWith<S>(useStore: () => S, handlers: Handlers) {
  const { result, calls } = withFakeClient(handlers, useStore)
  return { store: result, calls }
}
