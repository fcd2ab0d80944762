import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { CloudAuthState, OpenRecord } from '@/client/types'
import { useErrorStore } from '@/layout/stores/error'
import { injectClient } from './support'

export const LOCAL_DEFAULT_PERSON = { id: 'local-user', email: '', firstName: 'Local', lastName: 'Developer' }

export const useAuthStore = defineStore('auth', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const apiBaseUrl = ref<string | null>(null)
  const session = shallowRef<CloudAuthState['session']>(null)
  const pendingEmailVerification = shallowRef<CloudAuthState['pendingEmailVerification']>(null)
  const restoreDiagnostics = shallowRef<OpenRecord | null>(null)
  const isLoggingOut = ref(false)
  let initializing: Promise<void> | null = null

  const user = computed(() => {
    const person = session.value?.person
    if (!person) return LOCAL_DEFAULT_PERSON
    return {
      id: person.id,
      email: (person.email as string) ?? '',
      firstName: (person.firstName as string) ?? '',
      lastName: (person.lastName as string) ?? '',
    }
  })

  function applyState(state: CloudAuthState) {
    apiBaseUrl.value = state.apiBaseUrl ?? null
    session.value = state.session ?? null
    pendingEmailVerification.value = state.pendingEmailVerification ?? null
    restoreDiagnostics.value = state.restoreDiagnostics ?? null
  }

  function initialize(): Promise<void> {
    if (!initializing) {
      initializing = (async () => {
        try {
          applyState(await client.restoreDesktopCloudAuthSession())
        } catch (err) {
          session.value = null
          errors.report('auth', err, {
            kind: 'business',
            title: 'Cloud session restore failed',
            dedupeKey: 'desktop-cloud-auth-restore',
          })
        }
      })()
    }
    return initializing
  }

  async function logout() {
    isLoggingOut.value = true
    try {
      applyState(await client.logoutDesktopCloudAccount())
    } catch (err) {
      errors.report('auth', err, { kind: 'business', title: 'Cloud logout failed' })
      throw err
    } finally {
      isLoggingOut.value = false
    }
  }

  return { apiBaseUrl, session, pendingEmailVerification, restoreDiagnostics, isLoggingOut, user, applyState, initialize, logout }
})
