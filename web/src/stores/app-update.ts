import { defineStore } from 'pinia'
import { computed, reactive } from 'vue'
import type { AppUpdateInfo, AppUpdateProgress, BootstrapState } from '@/client/records'
import { NO_UPDATE_SOURCE_TEXT, NoUpdateSourceError } from '@/client/update-source'
import { useErrorStore } from '@/layout/stores/error'
import { messageOf } from '@/layout/stores/ids'
import { useToastStore } from '@/layout/stores/toast'
import { injectClient } from './support'

const UPDATE_TOAST_KEY = 'app-update-available'

export type AppUpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'installed' | 'error'

export const useAppUpdateStore = defineStore('app-update', () => {
  const client = injectClient()
  const toast = useToastStore()
  const errors = useErrorStore()
  const snapshot = reactive({
    currentVersion: null as string | null,
    lastCheckedAt: null as string | null,
    availableUpdate: null as AppUpdateInfo | null,
    status: 'idle' as AppUpdateStatus,
    errorMessage: null as string | null,
    downloadedBytes: null as number | null,
    totalBytes: null as number | null,
    relaunchRequested: false,
    /** When the last check or install that failed ended; `lastCheckedAt` stays the last good check. */
    lastFailedAt: null as string | null,
    /** What failed last: a check or an install; null once a check goes through. */
    failedStep: null as 'check' | 'install' | null,
  })
  const isBusy = computed(() => ['checking', 'downloading', 'installing'].includes(snapshot.status))
  const hasAvailableUpdate = computed(() => snapshot.availableUpdate !== null)

  const notesOf = (u: AppUpdateInfo | null) => u?.notes?.trim() || null

  function showUpdateToast(u: AppUpdateInfo) {
    toast.infoDetailed(`Version ${u.version} is available for install.`, {
      key: UPDATE_TOAST_KEY,
      details: notesOf(u),
      copyText: notesOf(u) ?? `Update ${u.version}`,
      actions: [
        { label: 'Install update', dismissOnClick: false, run: () => installAvailableUpdate() },
        { label: 'Later', run: () => dismissUpdateToast() },
      ],
    })
  }

  function showProgressToast(text: string, u: AppUpdateInfo | null) {
    // The install's progress slot stays until its next step replaces it.
    toast.infoDetailed(text, {
      key: UPDATE_TOAST_KEY,
      details: notesOf(u),
      copyText: notesOf(u) ?? (u ? `Update ${u.version}` : text),
      persistent: true,
    })
  }

  function dismissUpdateToast() {
    toast.removeByKey(UPDATE_TOAST_KEY)
  }

  function hydrateFromBootstrap(state: BootstrapState | null) {
    snapshot.currentVersion = state?.appVersion ?? null
  }

  // A build without an update source has nothing to check: that is neither an error nor "up to
  // date", so the last check stays unset and only a user who asked is told why.
  function noUpdateSource(reason: 'startup' | 'manual' | 'install') {
    snapshot.status = 'idle'
    snapshot.availableUpdate = null
    dismissUpdateToast()
    if (reason !== 'startup') toast.info(NO_UPDATE_SOURCE_TEXT)
  }

  async function checkForUpdates(reason: 'startup' | 'manual') {
    if (isBusy.value) return
    snapshot.status = 'checking'
    snapshot.errorMessage = null
    try {
      const result = await client.checkForAppUpdate()
      Object.assign(snapshot, {
        lastCheckedAt: new Date().toISOString(),
        availableUpdate: result,
        downloadedBytes: null,
        totalBytes: null,
        relaunchRequested: false,
        lastFailedAt: null,
        failedStep: null,
      })
      if (!result) {
        snapshot.status = 'idle'
        dismissUpdateToast()
        if (reason === 'manual') toast.info('Already on the latest version.')
      } else {
        snapshot.status = 'available'
        showUpdateToast(result)
      }
    } catch (err) {
      if (err instanceof NoUpdateSourceError) return noUpdateSource(reason)
      checkFailed(err, reason === 'manual' ? 'user' : 'background')
    }
  }

  // A failed check keeps the last good result (shown as such) and when it was made; only a check
  // the user asked for raises a toast, the one at start-up goes to the notification centre.
  function checkFailed(err: unknown, taskContext: 'user' | 'background') {
    Object.assign(snapshot, {
      status: 'error',
      errorMessage: messageOf(err),
      lastFailedAt: new Date().toISOString(),
      failedStep: 'check',
    })
    errors.report('app-update', err, {
      kind: 'business',
      title: 'App update check failed',
      dedupeKey: 'desktop-app-update-check',
      taskContext,
    })
  }

  function onProgress(p: AppUpdateProgress) {
    snapshot.downloadedBytes = p.downloadedBytes
    snapshot.totalBytes = p.contentLength
    if (p.event === 'started') showProgressToast('Downloading update\u2026', snapshot.availableUpdate)
    else if (p.event !== 'progress') {
      snapshot.status = 'installing'
      showProgressToast('Installing update\u2026', snapshot.availableUpdate)
    }
  }

  async function installAvailableUpdate() {
    let update = snapshot.availableUpdate
    try {
      if (!update) update = await client.checkForAppUpdate()
    } catch (err) {
      if (err instanceof NoUpdateSourceError) return noUpdateSource('install')
      // An install whose implicit check fails is reported as a failed check.
      checkFailed(err, 'user')
      return
    }
    if (!update) {
      snapshot.status = 'idle'
      snapshot.availableUpdate = null
      dismissUpdateToast()
      toast.info('No update is available right now.')
      return
    }
    Object.assign(snapshot, {
      availableUpdate: update, status: 'downloading', errorMessage: null, downloadedBytes: 0, totalBytes: null, relaunchRequested: false,
    })
    showProgressToast('Downloading update\u2026', update)
    try {
      await client.installAppUpdate(onProgress)
      Object.assign(snapshot, { status: 'installed', currentVersion: update.version, availableUpdate: null, relaunchRequested: true })
      dismissUpdateToast()
      toast.info('Restarting to finish installing the update.', 4_000)
    } catch (err) {
      Object.assign(snapshot, {
        status: 'error',
        errorMessage: messageOf(err),
        lastFailedAt: new Date().toISOString(),
        failedStep: 'install',
      })
      errors.report('app-update', err, { kind: 'business', title: 'App update install failed', dedupeKey: 'desktop-app-update-install' })
      showUpdateToast(update)
    }
  }

  return { snapshot, isBusy, hasAvailableUpdate, hydrateFromBootstrap, checkForUpdates, installAvailableUpdate, dismissUpdateToast }
})
