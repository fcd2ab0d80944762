import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { AppUpdateInfo, AppUpdateProgress } from '@/client/records'
import { NoUpdateSourceError } from '@/client/update-source'
import { useNotificationCenterStore } from '@/layout/stores/notification-center'
import { useToastStore } from '@/layout/stores/toast'
import { useAppUpdateStore } from '../app-update'
import { type Handlers, withClient } from './fake-client'

const storeWith = (client: Handlers) => withClient(client, () => useAppUpdateStore())

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('app-update store', () => {
  it('a start-up check that finds nothing stays silent; a manual one says so', async () => {
    const store = storeWith({ checkForAppUpdate: async () => null })
    await store.checkForUpdates('startup')
    expect(useToastStore().messages).toHaveLength(0)
    await store.checkForUpdates('manual')
    expect(useToastStore().messages.map((m) => m.text)).toEqual(['Already on the latest version.'])
    expect(store.snapshot.status).toBe('idle')
  })

  it.each([
    ['a start-up check', (s: ReturnType<typeof useAppUpdateStore>) => s.checkForUpdates('startup'), []],
    ['a manual check', (s: ReturnType<typeof useAppUpdateStore>) => s.checkForUpdates('manual'), ['No update source is configured for this build.']],
    ['an install without a known update', (s: ReturnType<typeof useAppUpdateStore>) => s.installAvailableUpdate(), ['No update source is configured for this build.']],
  ])('without an update source, %s is no success and no failure: it shows %j and leaves "Not checked yet"', async (_label, act, texts) => {
    const store = storeWith({ checkForAppUpdate: async () => Promise.reject(new NoUpdateSourceError()) })
    await act(store)
    expect(useToastStore().messages.map((m) => [m.text, m.variant])).toEqual(texts.map((t) => [t, 'info']))
    expect(store.snapshot).toMatchObject({ status: 'idle', lastCheckedAt: null, errorMessage: null, availableUpdate: null })
    expect(useNotificationCenterStore().items).toHaveLength(0)
  })

  it('white-space notes give a toast without details and the copy text "Update {version}"', async () => {
    const store = storeWith({ checkForAppUpdate: async () => ({ version: '0.3.0', currentVersion: '0.2.3', notes: '  ', publishedAt: null }) })
    await store.checkForUpdates('startup')
    const [toast] = useToastStore().messages
    expect([toast?.details, toast?.copyText, toast?.actions.map((a) => a.label)]).toEqual([null, 'Update 0.3.0', ['Install update', 'Later']])
  })

  it('a failed install offers the update again and records one entry', async () => {
    const update = { version: '0.3.0', currentVersion: '0.2.3', notes: 'Notes', publishedAt: null }
    const store = storeWith({
      checkForAppUpdate: async () => update,
      installAppUpdate: async () => {
        throw new Error('signature mismatch')
      },
    })
    await store.checkForUpdates('manual')
    await store.installAvailableUpdate()
    const texts = useToastStore().messages.map((m) => m.text)
    expect(texts).toEqual(['app-update: signature mismatch', 'Version 0.3.0 is available for install.'])
    expect(store.snapshot).toMatchObject({ status: 'error', failedStep: 'install', errorMessage: 'signature mismatch', availableUpdate: update })
    expect(useNotificationCenterStore().items.map((i) => i.title)).toEqual(['App update install failed'])
  })

  it('an install whose own check fails is reported as a failed check', async () => {
    const store = storeWith({ checkForAppUpdate: async () => Promise.reject(new Error('offline')) })
    await store.installAvailableUpdate()
    expect(useNotificationCenterStore().items.map((i) => i.dedupeKey)).toEqual(['desktop-app-update-check'])
    expect(useToastStore().messages.map((m) => m.text)).toEqual(['app-update: offline'])
  })

  it('a failed check keeps the last good offer and time, marked as such; only a manual one toasts', async () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-04-03T10:00:00Z'))
    const update = { version: '0.2.5', currentVersion: '0.2.3', notes: null, publishedAt: null }
    const refused = 'Could not check for updates: https://updates.example/latest.json could not be reached (error connecting: refused).'
    let reply: () => Promise<AppUpdateInfo | null> = async () => update
    const store = storeWith({ checkForAppUpdate: () => reply() })
    await store.checkForUpdates('manual')
    vi.setSystemTime(new Date('2026-04-03T11:00:00Z'))
    reply = async () => Promise.reject(new Error(refused))
    useToastStore().messages.splice(0)
    await store.checkForUpdates('startup')
    expect(store.snapshot).toMatchObject({
      status: 'error', failedStep: 'check', errorMessage: refused, availableUpdate: update,
      lastCheckedAt: '2026-04-03T10:00:00.000Z', lastFailedAt: '2026-04-03T11:00:00.000Z',
    })
    expect(useToastStore().messages).toEqual([])
    await store.checkForUpdates('manual')
    expect(useToastStore().messages.map((m) => m.text)).toEqual([`app-update: ${refused}`])
    vi.useRealTimers()
  })

  it('a check while a check or an install runs does nothing', async () => {
    const update = { version: '0.3.0', currentVersion: '0.2.3', notes: null, publishedAt: null }
    let release: () => void = () => {}
    const checkForAppUpdate = vi.fn(async () => update)
    const store = storeWith({
      checkForAppUpdate,
      installAppUpdate: () => new Promise<void>((resolve) => (release = resolve)),
    })
    const first = store.checkForUpdates('manual')
    await store.checkForUpdates('manual')
    await first
    expect(checkForAppUpdate).toHaveBeenCalledTimes(1)

    const install = store.installAvailableUpdate()
    expect(store.snapshot.status).toBe('downloading')
    await store.checkForUpdates('manual')
    expect(checkForAppUpdate).toHaveBeenCalledTimes(1)
    release()
    await install
    expect(store.snapshot.status).toBe('installed')
  })

  it('installing without a prior check checks first and stops when nothing is offered', async () => {
    const checkForAppUpdate = vi.fn(async (): Promise<AppUpdateInfo | null> => null)
    const installAppUpdate = vi.fn(async () => {})
    const store = storeWith({ checkForAppUpdate, installAppUpdate })
    await store.installAvailableUpdate()
    expect(checkForAppUpdate).toHaveBeenCalledTimes(1)
    expect(installAppUpdate).not.toHaveBeenCalled()
    expect(store.snapshot).toMatchObject({ status: 'idle', availableUpdate: null })
    expect(useToastStore().messages.map((m) => m.text)).toEqual(['No update is available right now.'])
  })

  it('follows a download of unknown length to the installed version and the restart', async () => {
    const update = { version: '0.3.0', currentVersion: '0.2.3', notes: 'Notes', publishedAt: null }
    const seen: unknown[] = []
    let store!: ReturnType<typeof useAppUpdateStore>
    const record = () => seen.push([store.snapshot.status, store.snapshot.downloadedBytes, store.snapshot.totalBytes])
    store = storeWith({
      checkForAppUpdate: async () => update,
      installAppUpdate: async (onProgress?: (p: AppUpdateProgress) => void) => {
        record()
        onProgress?.({ event: 'started', contentLength: null, downloadedBytes: 0 })
        record()
        onProgress?.({ event: 'progress', chunkLength: 500, contentLength: null, downloadedBytes: 500 })
        onProgress?.({ event: 'progress', chunkLength: 700, contentLength: null, downloadedBytes: 1200 })
        record()
        onProgress?.({ event: 'finished', contentLength: null, downloadedBytes: 1200 })
        record()
      },
    })
    store.hydrateFromBootstrap({ appVersion: '0.2.3' } as never)
    await store.installAvailableUpdate()
    expect(seen).toEqual([
      ['downloading', 0, null],
      ['downloading', 0, null],
      ['downloading', 1200, null],
      ['installing', 1200, null],
    ])
    expect(store.snapshot).toMatchObject({ status: 'installed', currentVersion: '0.3.0', availableUpdate: null, relaunchRequested: true })
    const toasts = useToastStore().messages
    expect(toasts.map((m) => m.text)).toEqual(['Restarting to finish installing the update.'])
    expect(toasts[0]?.autoDismissMs).toBe(4_000)
  })
})

