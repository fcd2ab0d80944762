import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { ProjectManagerSettings } from '@/client/types'
import { messageOf } from '@/layout/stores/ids'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import { useSessionStore } from './session'
import type { ManagedProjectSummary, ProjectWorktreeRecord } from '@/client/session-detail-records'
import { injectClient } from './support'

export type { ProjectManagerSettings }

export interface RelinkSessionInput {
  sessionId: string
  projectId: string | null
  worktreeId: string | null
}

const EMPTY_SETTINGS: ProjectManagerSettings = {
  scanRoots: [],
  activeWorktreesRoot: '',
  archiveRoot: '',
  defaultEditor: 'vscode',
  customEditorCommand: null,
}

// The managed projects and worktrees the session screens link sessions to, and the
// project settings as the settings screen edits them.
export const useProjectManagerStore = defineStore('project-manager', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const settings = shallowRef<ProjectManagerSettings>({ ...EMPTY_SETTINGS })
  const managedProjects = shallowRef<ManagedProjectSummary[]>([])
  const worktrees = shallowRef<ProjectWorktreeRecord[]>([])
  const isLoadingOverview = ref(false)
  const isSavingSettings = ref(false)
  const loadError = ref<string | null>(null)
  const pendingRelinks = ref(0)
  const isMutating = computed(() => pendingRelinks.value > 0)

  async function loadLists() {
    const [projects, trees] = await Promise.all([client.listManagedProjects(), client.listProjectWorktrees()])
    managedProjects.value = projects as ManagedProjectSummary[]
    worktrees.value = trees as ProjectWorktreeRecord[]
  }

  async function loadOverview() {
    isLoadingOverview.value = true
    loadError.value = null
    try {
      const [loadedSettings] = await Promise.all([client.getProjectManagerSettings(), loadLists()])
      settings.value = loadedSettings
    } catch (err) {
      loadError.value = messageOf(err)
    } finally {
      isLoadingOverview.value = false
    }
  }

  async function saveSettings(next: ProjectManagerSettings) {
    isSavingSettings.value = true
    try {
      settings.value = await client.setProjectManagerSettings(next)
      loadError.value = null
    } catch (err) {
      errors.report('projects', err, { kind: 'business', title: 'Project settings save failed' })
      throw err
    } finally {
      isSavingSettings.value = false
    }
  }

  async function relinkSession(input: RelinkSessionInput) {
    pendingRelinks.value += 1
    try {
      await client.relinkSessionProject({ ...input })
    } catch (err) {
      errors.report('project-manager', err, { kind: 'business', title: 'Session relink failed' })
      throw err
    } finally {
      pendingRelinks.value -= 1
    }
    const sessions = useSessionStore()
    await Promise.all([
      loadLists().catch((err) => errors.report('project-manager', err, { taskContext: 'background' })),
      useDashboardStore().load('background'),
      sessions.currentSession?.id === input.sessionId ? sessions.loadDetail(input.sessionId, true) : Promise.resolve(),
    ])
  }

  return {
    settings,
    managedProjects,
    worktrees,
    isLoadingOverview,
    isSavingSettings,
    loadError,
    isMutating,
    loadOverview,
    saveSettings,
    relinkSession,
  }
})
