import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { SCROLL_CONTAINER_KEY } from '@/layout/keys'
import WorktreeGroupsList from '../projects/WorktreeGroupsList.vue'
import CloudHistoryPanel from '../sessions/CloudHistoryPanel.vue'

const cloudSession = (i: number) => ({
  cloudManifestId: `m${i}`, sessionId: `session-${i}`, sessionVersionSha256: 'f'.repeat(64), startedAt: '2026-04-03T09:00:00Z', updatedAt: null,
  committedAt: null, projectedAt: null, projectionStatus: 'projected', isCanonicalVersion: false, turnCount: 1, toolCallCount: 4,
  localTitle: null, localProjectName: null,
})
const worktree = (p: number, i: number) => ({
  id: `p${p}-w${i}`, projectId: `p${p}`, projectName: `project ${String(p).padStart(3, '0')}`, isRoot: i === 0, name: `wt-${p}-${i}`,
  branchName: `b${i}`, headCommit: null, path: `/code/p${p}/wt-${i}`, snapshotPath: null, isArchived: false, lastSeenAt: null,
  lastOpenedAt: null, isDirty: false,
})

const cloudPanel = {
  component: CloudHistoryPanel,
  props: {
    ui: {
      syncState: 'healthy', historyStatusLabel: 'Sync healthy', canShowCloudHistory: true, canLoadCloudSessions: true,
      shouldPrefetchCloudSessions: false, canRunCloudSync: true, pendingUploadCount: 0, failedUploadCount: 0, projectedUploadCount: 0,
    },
    sessions: Array.from({ length: 500 }, (_, i) => cloudSession(i)),
    detail: null, isLoading: false, isLoadingDetail: false, isRestoring: false, isRunningOutbox: false, errorMessage: null,
  },
}
const worktreesTab = {
  component: WorktreeGroupsList,
  props: {
    groups: Array.from({ length: 200 }, (_, p) => ({
      projectId: `p${p}`, projectName: `project ${String(p).padStart(3, '0')}`, rows: Array.from({ length: 10 }, (_, i) => worktree(p, i)),
    })),
    isPending: () => false, defaultEditorLabel: 'Editor', editorOptions: [], rowEvents: () => ({}),
  },
}

afterEach(() => vi.restoreAllMocks())

describe('long lists inside the scrolling main body', () => {
  it.each([
    ['cloud history', cloudPanel, 'cloud-history-rows', '[data-manifest-id="m0"]', '[data-manifest-id="m499"]'],
    ['worktrees tab', worktreesTab, 'projects-worktrees-list', '[data-testid="projects-all-worktree-p0-w0"]', '[data-testid="projects-all-worktree-p199-w9"]'],
  ])('%s: only the rows near the view are in the document, and scrolling brings the others', async (_name, list, listId, first, last) => {
    const body = document.createElement('div')
    document.body.append(body)
    let scrollTop = 0
    Object.defineProperty(body, 'scrollTop', { get: () => scrollTop, set: (v: number) => (scrollTop = v), configurable: true })
    Object.defineProperty(body, 'clientHeight', { value: 640, configurable: true })
    const rect = (top: number, height: number) => ({ top, left: 0, right: 1024, bottom: top + height, width: 1024, height, x: 0, y: top, toJSON: () => ({}) })
    // The list starts at the top of the body's content and moves up as the body scrolls.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return (this === body ? rect(0, 640) : rect(-scrollTop, 0)) as DOMRect
    })

    const w = mount(list.component as any, { attachTo: body, props: list.props, global: { provide: { [SCROLL_CONTAINER_KEY]: ref(body) } } })
    await vi.waitFor(() => expect(w.get(`[data-testid="${listId}"]`).attributes('data-virtual')).toBe('true'))
    expect(w.find(first).exists()).toBe(true)
    expect(w.find(last).exists()).toBe(false)

    scrollTop = 1_000_000
    body.dispatchEvent(new Event('scroll'))
    await vi.waitFor(() => expect(w.find(last).exists()).toBe(true))
    await nextTick()
    expect(w.find(first).exists()).toBe(false)
    w.unmount()
    body.remove()
  })
})
