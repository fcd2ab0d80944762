import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { messageOf } from '@/layout/stores/ids'
import { useErrorStore } from '@/layout/stores/error'
import type { SessionBrowserItem, SessionBrowserSnapshot, SessionSentimentVote, Sentiment } from '@/client/records'
import type { SessionDetailSnapshot } from '@/client/records'
import { loadHeadFirst } from '@/lib/head-first'
import { readAgainAfter } from '@/lib/read-again'
import type { DesktopClient } from '@/client'
import { injectClient } from './support'

/** The sessions the first load asks for before the whole list: more than a tall window shows. */
export const BROWSER_HEAD_SESSIONS = 60

let earlyHead: Promise<SessionBrowserSnapshot> | null = null

/**
 * For a window that opens on the sessions screen: asks for the first sessions before the page
 * mounts, so the answer is on its way while the frame and the screen are set up. The first load
 * takes this answer instead of asking again; its failure is that load's, which then asks for the
 * whole list.
 */
export function askBrowserHeadEarly(client: Pick<DesktopClient, 'getSessionBrowserSnapshot'>) {
  earlyHead = client.getSessionBrowserSnapshot(BROWSER_HEAD_SESSIONS) as Promise<SessionBrowserSnapshot>
  earlyHead.catch(() => {})
}

function takeEarlyHead(): Promise<SessionBrowserSnapshot> | null {
  const head = earlyHead
  earlyHead = null
  return head
}

/**
 * A first page shorter than asked holds every session; it stands for the whole list only with its
 * token usage chart (the native side adds the chart to such a page), else the chart would stay empty.
 */
function headIsWhole(head: SessionBrowserSnapshot): boolean {
  const ranges = head.tokenUsage?.ranges
  return (head.sessions?.length ?? 0) < BROWSER_HEAD_SESSIONS && !!ranges && Object.keys(ranges).length > 0
}

/**
 * A reload keeps the held item objects of sessions still listed and updates them
 * in place, so the list keeps its selection and rows across reloads.
 */
export function mergeBrowserSnapshot(held: SessionBrowserSnapshot | null, next: SessionBrowserSnapshot): SessionBrowserSnapshot {
  if (!held) return next
  const byId = new Map(held.sessions.map((item) => [item.id, item]))
  const sessions = next.sessions.map((item) => {
    const previous = byId.get(item.id)
    if (!previous) return item
    for (const key of Object.keys(previous)) if (!(key in item)) Reflect.deleteProperty(previous, key)
    return Object.assign(previous, item)
  })
  return {
    ...held,
    sessions,
    repositoryOptions: next.repositoryOptions,
    providerOptions: next.providerOptions,
    tokenUsage: next.tokenUsage,
  }
}

export const useSessionStore = defineStore('session', () => {
  const client = injectClient()
  const errors = useErrorStore()
  const browserSnapshot = shallowRef<SessionBrowserSnapshot | null>(null)
  const detailSnapshot = shallowRef<SessionDetailSnapshot | null>(null)
  const isBrowserLoading = ref(false)
  const isDetailLoading = ref(false)
  const browserError = ref<string | null>(null)
  const detailError = ref<string | null>(null)

  const sessions = computed<SessionBrowserItem[]>(() => browserSnapshot.value?.sessions ?? [])
  const currentSession = computed(() => detailSnapshot.value?.session ?? null)

  let silentBrowserLoad: Promise<void> | null = null

  /**
   * A silent load (after new sessions were captured) leaves the list, its charts and its
   * loading state as they are while it runs, so the user's scroll and selection stay; its
   * failure in the background is reported as such.
   */
  async function loadBrowser(options: { silent?: boolean } = {}) {
    if (isBrowserLoading.value || silentBrowserLoad) return
    const silent = options.silent === true
    if (!silent) isBrowserLoading.value = true
    browserError.value = null
    // The first load draws the first sessions at once and the whole list after that frame; the
    // list counts as loading until the whole list is in, so nothing acts on the first page alone.
    const headFirst = !silent && !browserSnapshot.value
    const run = (async () => {
      try {
        await loadHeadFirst<SessionBrowserSnapshot>({
          head: headFirst
            ? () => takeEarlyHead() ?? (client.getSessionBrowserSnapshot(BROWSER_HEAD_SESSIONS) as Promise<SessionBrowserSnapshot>)
            : null,
          whole: () => client.getSessionBrowserSnapshot() as Promise<SessionBrowserSnapshot>,
          current: () => true,
          show: (next) => (browserSnapshot.value = mergeBrowserSnapshot(browserSnapshot.value, next)),
          isWhole: headIsWhole,
        })
      } catch (err) {
        browserError.value = messageOf(err)
        errors.report('session', err, silent ? { taskContext: 'background' } : undefined)
      }
    })()
    if (silent) silentBrowserLoad = run
    try {
      await run
    } finally {
      if (silent) silentBrowserLoad = null
      else isBrowserLoading.value = false
    }
  }

  let inFlightDetailId: string | null = null

  /**
   * A silent load (after a relink) keeps the screen as it is while it runs. A
   * second load of the same session while one runs is dropped; a load of
   * another session goes ahead and the older answer is discarded when it
   * arrives, so moving quickly between sessions never shows the wrong one.
   */
  async function loadDetail(sessionId: string, silent = false) {
    if (inFlightDetailId === sessionId) return
    inFlightDetailId = sessionId
    if (!silent) isDetailLoading.value = true
    detailError.value = null
    try {
      const snapshot = await client.getSessionDetailSnapshot(sessionId)
      if (inFlightDetailId === sessionId) detailSnapshot.value = snapshot
    } catch (err) {
      if (inFlightDetailId === sessionId) detailError.value = messageOf(err)
      errors.report('session', err)
    } finally {
      if (inFlightDetailId === sessionId) {
        inFlightDetailId = null
        isDetailLoading.value = false
      }
    }
  }

  /** Counts the changes the open detail took in from capture: its tabs load their lists again on each. */
  const detailRevision = ref(0)

  /**
   * Takes in what capture stored for the open session: its detail is asked for again in the
   * background and replaces the shown one only when the session changed, with the screen, its
   * tab and scroll left as they are. A load of a detail started before or meanwhile wins. Asked
   * while a read runs, it reads once more after it: that read may have begun before the change.
   */
  let refreshingDetail = false
  const detailReread = readAgainAfter(() => refreshingDetail, readDetailAgain)
  function refreshDetail(): Promise<void> {
    if (!detailSnapshot.value?.session?.id || inFlightDetailId !== null) return Promise.resolve()
    return detailReread.ask()
  }
  async function readDetailAgain() {
    const sessionId = detailSnapshot.value?.session?.id
    if (!sessionId || inFlightDetailId !== null) return
    refreshingDetail = true
    try {
      const next = await client.getSessionDetailSnapshot(sessionId)
      const shown = detailSnapshot.value
      if (inFlightDetailId !== null || shown?.session?.id !== sessionId) return
      if (JSON.stringify(next.session) === JSON.stringify(shown.session)) return
      detailSnapshot.value = next
      detailRevision.value += 1
    } catch (err) {
      errors.report('session', err, { taskContext: 'background' })
    } finally {
      refreshingDetail = false
      detailReread.settled()
    }
  }

  function clearDetail() {
    detailSnapshot.value = null
    detailError.value = null
  }

  function putVote(sessionId: string, vote: SessionSentimentVote | null) {
    const snapshot = browserSnapshot.value
    const item = snapshot?.sessions.find((s) => s.id === sessionId)
    if (snapshot && item) {
      // A fresh list and item object, so the table redraws the row.
      browserSnapshot.value = {
        ...snapshot,
        sessions: snapshot.sessions.map((s) => (s === item ? { ...item, sentimentVote: vote } : s)),
      }
    }
    const detail = detailSnapshot.value
    if (detail && detail.session?.id === sessionId) detailSnapshot.value = { ...detail, sentimentVote: vote }
  }

  function applySentimentVote(vote: SessionSentimentVote | null, sessionId = vote?.sessionId) {
    if (sessionId) putVote(sessionId, vote)
  }

  async function setSentimentVote(sessionId: string, sentiment: Sentiment): Promise<SessionSentimentVote> {
    try {
      const vote = (await client.setSessionSentimentVote(sessionId, sentiment)) as SessionSentimentVote
      applySentimentVote(vote)
      return vote
    } catch (err) {
      errors.report('session', err, { kind: 'business', title: 'Session sentiment vote failed' })
      throw err
    }
  }

  async function clearSentimentVote(sessionId: string) {
    try {
      await client.clearSessionSentimentVote(sessionId)
    } catch (err) {
      errors.report('session', err, { kind: 'business', title: 'Session sentiment clear failed' })
      throw err
    }
    putVote(sessionId, null)
  }

  return {
    browserSnapshot, detailSnapshot, isBrowserLoading, isDetailLoading, browserError, detailError, sessions, currentSession,
    detailRevision, loadBrowser, loadDetail, refreshDetail, clearDetail, applySentimentVote, setSentimentVote, clearSentimentVote,
  }
})
