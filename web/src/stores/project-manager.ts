import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { useErrorStore } from '@/layout/stores/error'
import { useDashboardStore } from './dashboard'
import { useSessionStore } from './session'
import type { ManagedProjectSummary, ProjectWorktreeRecord } from './session-detail-records'
import { injectClient } from './support'

export interface RelinkSessionInput {
  sessionId: string
  projectId: string | null
  worktreeId: string | null
}

// The managed projects and worktrees the session screens link sessions to.
export const useProjectManagerStore = defineStore('project-manager', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const managedProjects = shallowRef<ManagedProjectSummary[]>([])
  const worktrees = shallowRef<ProjectWorktreeRecord[]>([])
  const loadError = ref<string | null>(null)
  const pendingRelinks = ref(0)
  const isMutating = computed(() => pendingRelinks.value > 0)

  async function loadLists() {
    const [projects, trees] = await Promise.all([client.listManagedProjects(), client.listProjectWorktrees()])
    managedProjects.value = projects as ManagedProjectSummary[]
    worktrees.value = trees as ProjectWorktreeRecord[]
  }

  async function loadOverview() {
    loadError.value = null
    try {
      await loadLists()
    } catch (err) {
      loadError.value = errors.report('project-manager', err).message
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

  return { managedProjects, worktrees, loadError, isMutating, loadOverview, relinkSession }
})
