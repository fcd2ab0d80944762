import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type {
  CreateProjectThreadInput,
  ExternalCodexThreadSummary,
  ForkProjectThreadInput,
  ImportProjectThreadInput,
  ManagedProjectSummary,
  ProjectThreadDefaults,
  ProjectThreadDetail,
  SendProjectThreadMessageInput,
  SteerProjectThreadInput,
  ProjectThreadRuntimeEvent,
  ProjectThreadSummary,
  RenameProjectThreadInput,
  RespondProjectThreadApprovalInput,
} from '@/client/records'
import { useErrorStore } from '@/layout/stores/error'
import { injectClient } from './support'

export type {
  CreateProjectThreadInput,
  ForkProjectThreadInput,
  ImportProjectThreadInput,
  SendProjectThreadMessageInput,
  SteerProjectThreadInput,
  RenameProjectThreadInput,
  RespondProjectThreadApprovalInput,
}

const SOURCE = 'threads'

// Statuses a run is still going in; any other status means the run ended, and with it every
// approval it was waiting on.
const LIVE_STATUSES = new Set(['running', 'awaiting_approval'])

/** The threads of a project (all without one), archived ones only when asked, newest first. */
export function filterThreads(
  threads: ProjectThreadSummary[],
  projectId: string | null,
  includeArchived: boolean,
): ProjectThreadSummary[] {
  return threads
    .filter((t) => (!projectId || t.projectId === projectId) && (includeArchived || !t.isArchived))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))
}

const replaceIn = (threads: ProjectThreadSummary[], next: ProjectThreadSummary) =>
  threads.some((t) => t.id === next.id) ? threads.map((t) => (t.id === next.id ? next : t)) : threads

/**
 * One runtime event laid over the loaded list and the thread's cached detail (undefined when it
 * was never opened). Returns new objects for whatever changed, so only those re-render; rows are
 * appended in arrival order and never re-sorted.
 */
export function applyRuntimeEvent(
  threads: ProjectThreadSummary[],
  detail: ProjectThreadDetail | undefined,
  event: ProjectThreadRuntimeEvent,
): { threads: ProjectThreadSummary[]; detail: ProjectThreadDetail | undefined } {
  let entry = threads.find((t) => t.id === event.threadId)
  if (entry && event.status) entry = { ...entry, status: event.status, updatedAt: event.emittedAt }
  if (!detail) return { threads: entry ? replaceIn(threads, entry) : threads, detail }

  let timeline = detail.timeline
  const row = event.row
  if (row && !timeline.some((r) => r.id === row.id)) {
    timeline = [...timeline, row]
    if (entry) entry = { ...entry, itemCount: timeline.length }
  }
  let approvals = detail.pendingApprovals
  const request = event.approvalRequest
  if (request && !approvals.some((a) => a.id === request.id)) approvals = [...approvals, request]
  if (event.resolvedApprovalId) approvals = approvals.filter((a) => a.id !== event.resolvedApprovalId)
  if (event.status && !LIVE_STATUSES.has(event.status) && approvals.length) approvals = []

  let thread = { ...detail.thread, itemCount: timeline.length }
  if (event.status) thread = { ...thread, status: event.status, updatedAt: event.emittedAt }
  if (event.error) {
    thread = { ...thread, lastError: event.error }
    if (entry) entry = { ...entry, lastError: event.error }
  }
  return {
    threads: entry ? replaceIn(threads, entry) : threads,
    detail: {
      ...detail,
      timeline,
      pendingApprovals: approvals,
      thread: { ...thread, ...(entry ?? {}), itemCount: timeline.length },
    },
  }
}

// The page's project threads: the Threads screen reads it. Loaded when the screen mounts and
// after each action; live runs reach it through the runtime event while the screen is shown.
export const useProjectThreadStore = defineStore('project-thread', () => {
  const client = injectClient()
  const errors = useErrorStore()

  const projects = shallowRef<ManagedProjectSummary[]>([])
  const threads = shallowRef<ProjectThreadSummary[]>([])
  const externalThreads = shallowRef<ExternalCodexThreadSummary[]>([])
  const defaultsByProjectId = shallowRef<Record<string, ProjectThreadDefaults>>({})
  const detailsByThreadId = shallowRef<Record<string, ProjectThreadDetail>>({})
  const selectedProjectId = ref<string | null>(null)
  const selectedThreadId = ref<string | null>(null)
  const includeArchived = ref(false)
  // The message of each thread's run under way, and the one of a run that failed, which the
  // composer takes back so the user need not type it again.
  const sentMessages = new Map<string, string>()
  const returnedMessages = ref<Record<string, string>>({})
  const mutations = ref(0)
  const isMutating = computed(() => mutations.value > 0)
  const isSending = ref(false)

  const selectedProject = computed(() => projects.value.find((p) => p.id === selectedProjectId.value) ?? null)
  const selectedDetail = computed(() =>
    selectedThreadId.value ? (detailsByThreadId.value[selectedThreadId.value] ?? null) : null,
  )
  const filteredThreads = computed(() => filterThreads(threads.value, selectedProjectId.value, includeArchived.value))
  const selectedDefaults = computed(() =>
    selectedProjectId.value ? (defaultsByProjectId.value[selectedProjectId.value] ?? null) : null,
  )

  function storeDetail(detail: ProjectThreadDetail) {
    detailsByThreadId.value = { ...detailsByThreadId.value, [detail.thread.id]: detail }
  }

  // A summary the native side answered: the list entry and the cached detail's thread take it.
  function takeThread(thread: ProjectThreadSummary) {
    threads.value = replaceIn(threads.value, thread)
    const cached = detailsByThreadId.value[thread.id]
    if (cached) storeDetail({ ...cached, thread })
  }

  async function report<T>(title: string, run: () => Promise<T>): Promise<T> {
    try {
      return await run()
    } catch (err) {
      errors.report(SOURCE, err, { kind: 'business', title })
      throw err
    }
  }

  async function mutating<T>(run: () => Promise<T>): Promise<T> {
    mutations.value++
    try {
      return await run()
    } finally {
      mutations.value--
    }
  }

  async function loadDefaults(projectId: string) {
    if (defaultsByProjectId.value[projectId]) return
    const defaults = await client.getProjectThreadDefaults(projectId)
    defaultsByProjectId.value = { ...defaultsByProjectId.value, [projectId]: defaults }
  }

  async function loadExternal(projectId: string) {
    externalThreads.value = await client.listExternalProjectThreads(projectId)
  }

  const reloadThreads = async () => {
    threads.value = await client.listProjectThreads(selectedProjectId.value, includeArchived.value)
  }

  async function fetchDetail(threadId: string) {
    const detail = await client.getProjectThreadDetail(threadId)
    storeDetail(detail)
    // The detail is the newer read: a list entry answered before a quick turn ended catches up.
    threads.value = replaceIn(threads.value, detail.thread)
    selectedThreadId.value = threadId
    return detail
  }

  const loadOverview = () =>
    report('Thread overview load failed', async () => {
      const [found, listed] = await Promise.all([
        client.listManagedProjects(),
        client.listProjectThreads(selectedProjectId.value, includeArchived.value),
      ])
      projects.value = found
      threads.value = listed
      const keep = found.some((p) => p.id === selectedProjectId.value)
      selectedProjectId.value = keep ? selectedProjectId.value : (found[0]?.id ?? null)
      const projectId = selectedProjectId.value
      if (projectId) await Promise.all([loadDefaults(projectId), loadExternal(projectId)])
      else externalThreads.value = []
      const threadId = listed.some((t) => t.id === selectedThreadId.value)
        ? selectedThreadId.value
        : (filteredThreads.value[0]?.id ?? null)
      selectedThreadId.value = threadId
      if (threadId) await fetchDetail(threadId)
    })

  const selectProject = (projectId: string) =>
    report('Thread overview load failed', async () => {
      selectedProjectId.value = projectId
      const [, , listed] = await Promise.all([
        loadDefaults(projectId),
        loadExternal(projectId),
        client.listProjectThreads(projectId, includeArchived.value),
      ])
      threads.value = listed
      const first = listed[0]?.id ?? null
      selectedThreadId.value = first
      if (first) await fetchDetail(first)
    })

  // A thread the native side just made: listed again, then opened.
  async function openNew(thread: ProjectThreadSummary) {
    await reloadThreads()
    await fetchDetail(thread.id)
    return thread
  }

  // A thread whose run the native side just changed: its entry first, then its whole detail.
  async function takeAndReload(thread: ProjectThreadSummary) {
    takeThread(thread)
    await fetchDetail(thread.id)
    return thread
  }

  const loadThreadDetail = (threadId: string) => report('Thread overview load failed', () => fetchDetail(threadId))

  const saveDefaults = (defaults: ProjectThreadDefaults) =>
    mutating(() =>
      report('Thread defaults save failed', async () => {
        const saved = await client.setProjectThreadDefaults({ ...defaults })
        defaultsByProjectId.value = { ...defaultsByProjectId.value, [saved.projectId]: saved }
        return saved
      }),
    )

  const createThread = (input: CreateProjectThreadInput) =>
    mutating(() =>
      report('Thread creation failed', async () => {
        return openNew(await client.createProjectThread({ ...input }))
      }),
    )

  const importThread = (input: ImportProjectThreadInput) =>
    mutating(() =>
      report('Thread import failed', async () => {
        const imported = await openNew(await client.importProjectThread({ ...input }))
        await loadExternal(input.projectId)
        return imported
      }),
    )

  async function sendMessage(input: SendProjectThreadMessageInput) {
    isSending.value = true
    try {
      return await report('Thread message failed', async () => {
        // Known before the call: a run that fails at once announces it before the call returns.
        sentMessages.set(input.threadId, input.message)
        let thread: ProjectThreadSummary
        try {
          thread = await client.sendProjectThreadMessage({ ...input })
        } catch (err) {
          sentMessages.delete(input.threadId)
          throw err
        }
        return takeAndReload(thread)
      })
    } finally {
      isSending.value = false
    }
  }

  const steerThread = (input: SteerProjectThreadInput) =>
    report('Thread steer failed', async () => {
      const thread = await client.steerProjectThread({ ...input })
      takeThread(thread)
      return thread
    })

  const interruptThread = (threadId: string) =>
    report('Thread interrupt failed', async () => takeAndReload(await client.interruptProjectThread(threadId)))

  async function respondApproval(input: RespondProjectThreadApprovalInput) {
    try {
      return await report('Approval response failed', async () => {
        const thread = await client.respondProjectThreadApproval({ ...input })
        takeThread(thread)
        return thread
      })
    } catch (err) {
      // A refused answer (its turn already over, a decision it does not offer) must not leave a
      // prompt on screen that can no longer be answered: show what the native side holds now.
      await fetchDetail(input.threadId).catch(() => {})
      throw err
    }
  }

  const forkThread = (input: ForkProjectThreadInput) =>
    mutating(() =>
      report('Thread fork failed', async () => openNew(await client.forkProjectThread({ ...input }))),
    )

  const compactThread = (threadId: string) =>
    mutating(() =>
      report('Thread compaction failed', async () => takeAndReload(await client.compactProjectThread(threadId))),
    )

  const renameThread = (input: RenameProjectThreadInput) =>
    report('Thread rename failed', async () => {
      const thread = await client.renameProjectThread({ ...input })
      takeThread(thread)
      return thread
    })

  const archiveThread = (threadId: string) =>
    report('Thread archive failed', async () => {
      const thread = await client.archiveProjectThread(threadId)
      takeThread(thread)
      return thread
    })

  const unarchiveThread = (threadId: string) =>
    report('Thread unarchive failed', async () => {
      const thread = await client.unarchiveProjectThread(threadId)
      takeThread(thread)
      return thread
    })

  /** The message of the thread's failed run, once; null when there is none. */
  function takeReturnedMessage(threadId: string): string | null {
    const message = returnedMessages.value[threadId] ?? null
    if (message !== null) {
      const { [threadId]: _, ...rest } = returnedMessages.value
      returnedMessages.value = rest
    }
    return message
  }

  function onRuntimeEvent(event: ProjectThreadRuntimeEvent) {
    if (event.status && !LIVE_STATUSES.has(event.status) && sentMessages.has(event.threadId)) {
      const message = sentMessages.get(event.threadId)!
      sentMessages.delete(event.threadId)
      if (event.status === 'failed') returnedMessages.value = { ...returnedMessages.value, [event.threadId]: message }
    }
    const cached = detailsByThreadId.value[event.threadId]
    const next = applyRuntimeEvent(threads.value, cached, event)
    if (next.threads !== threads.value) threads.value = next.threads
    if (next.detail && next.detail !== cached) storeDetail(next.detail)
  }

  let unlisten: (() => void) | null = null
  let subscribing: Promise<void> | null = null
  function startRuntimeEvents(): Promise<void> {
    if (unlisten) return Promise.resolve()
    if (!subscribing) {
      subscribing = client
        .listenToProjectThreadRuntimeEvents(onRuntimeEvent)
        .then((stop) => {
          unlisten = stop
        })
        .catch((err) => {
          errors.report(SOURCE, err, { taskContext: 'background' })
        })
        .finally(() => {
          subscribing = null
        })
    }
    return subscribing
  }

  async function stopRuntimeEvents() {
    if (subscribing) await subscribing
    unlisten?.()
    unlisten = null
  }

  return {
    projects,
    threads,
    externalThreads,
    defaultsByProjectId,
    detailsByThreadId,
    selectedProjectId,
    selectedThreadId,
    includeArchived,
    isMutating,
    isSending,
    returnedMessages,
    takeReturnedMessage,
    selectedProject,
    selectedDetail,
    filteredThreads,
    selectedDefaults,
    loadOverview,
    selectProject,
    loadThreadDetail,
    saveDefaults,
    createThread,
    importThread,
    sendMessage,
    interruptThread,
    steerThread,
    respondApproval,
    forkThread,
    compactThread,
    renameThread,
    archiveThread,
    unarchiveThread,
    startRuntimeEvents,
    stopRuntimeEvents,
  }
})
