import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { JsonRecord } from '@/client/types'
import { messageOf } from '@/layout/stores/ids'
import { useErrorStore } from '@/layout/stores/error'
import { injectClient } from './support'

export interface ProjectManagerSettings extends JsonRecord {
  scanRoots: string[]
  activeWorktreesRoot: string
  archiveRoot: string
  defaultEditor: string
  customEditorCommand: string | null
}

const EMPTY_SETTINGS: ProjectManagerSettings = {
  scanRoots: [],
  activeWorktreesRoot: '',
  archiveRoot: '',
  defaultEditor: 'vscode',
  customEditorCommand: null,
}

// The project settings as the settings screen edits them; the project screens
// build on the same store.
export const useProjectManagerStore = defineStore('project-manager', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const settings = shallowRef<ProjectManagerSettings>({ ...EMPTY_SETTINGS })
  const isLoadingOverview = ref(false)
  const isSavingSettings = ref(false)
  const loadError = ref<string | null>(null)

  async function loadOverview() {
    isLoadingOverview.value = true
    loadError.value = null
    try {
      settings.value = (await client.getProjectManagerSettings()) as ProjectManagerSettings
    } catch (err) {
      loadError.value = messageOf(err)
    } finally {
      isLoadingOverview.value = false
    }
  }

  async function saveSettings(next: ProjectManagerSettings) {
    isSavingSettings.value = true
    try {
      settings.value = (await client.setProjectManagerSettings(next)) as ProjectManagerSettings
      loadError.value = null
    } catch (err) {
      errors.report('projects', err, { kind: 'business', title: 'Project settings save failed' })
      throw err
    } finally {
      isSavingSettings.value = false
    }
  }

  return { settings, isLoadingOverview, isSavingSettings, loadError, loadOverview, saveSettings }
})
