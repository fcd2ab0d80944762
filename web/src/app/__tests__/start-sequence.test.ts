import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, onBeforeUnmount, onMounted } from 'vue'
import { DESKTOP_CLIENT_KEY, type DesktopClient } from '@/client'
import { useToastStore } from '@/layout/stores/toast'
import { useCloudSyncStore } from '@/stores/cloud-sync'
import { useDesktopCloudStore } from '@/stores/desktop-cloud'
import { useAppFrame } from '../start-sequence'

type Answers = Partial<Record<keyof DesktopClient, (...args: any[]) => unknown>>

// How long a wait for the start sequence may take: a safety net for a loaded machine.
const WAIT = { timeout: 60_000 }

const WORKSPACE = { id: 'ws-1', name: 'Dana Personal Workspace', kind: 'personal' }
const BOOTSTRAP = {
  appName: 'Quorvane',
  appVersion: '0.2.3',
  activeWorkspace: WORKSPACE,
  activeCodexAccount: { id: 'acc-1', displayName: 'Work', email: null, planType: 'plus', isActive: true },
  activeCodexUsage: null,
  telemetry: { configEnabled: true },
}
const SIGNED_OUT = { apiBaseUrl: null, session: null, pendingEmailVerification: null, restoreDiagnostics: null }
const SESSION = {
  ...SIGNED_OUT,
  session: { person: { id: 'person-1', email: 'dana@example.com' } },
}
const status = (signedIn: boolean) => ({
  workspaceId: 'ws-1',
  workspaceKind: 'personal',
  isSignedIn: signedIn,
  syncEnabled: false,
  hasLocalSyncDecision: true,
  syncState: 'disabled',
  debugIdentity: { resolvedPersonId: signedIn ? 'person-1' : null },
  workspacePreferences: [],
})

/** A client that records every call and rejects any method it was not given. */
function recordingClient(answers: Answers) {
  const calls: { name: string; args: unknown[] }[] = []
  const client = new Proxy({} as DesktopClient, {
    get(_t, name: string) {
      if (name === 'mode') return 'test'
      return (...args: unknown[]) => {
        calls.push({ name, args })
        const answer = answers[name as keyof DesktopClient]
        if (!answer) return Promise.reject(new Error(`unexpected call ${name}`))
        return Promise.resolve().then(() => answer(...args))
      }
    },
  })
  return { client, calls }
}

const baseAnswers = (over: Answers = {}): Answers => ({
  restoreDesktopCloudAuthSession: () => SIGNED_OUT,
  getBootstrapState: () => BOOTSTRAP,
  getCloudSyncStatus: () => status(false),
  refreshCodexUsage: () => ({ status: 'available' }),
  refreshOpenCodeUsage: () => ({ status: 'available' }),
  getDashboardSnapshot: () => ({ liveRuntime: null }),
  listenToSessionAnalysisEvents: () => () => {},
  listenToRuntimeProcessSignals: () => () => {},
  listenToSessionCaptureProgress: () => () => {},
  listPendingSessionSentimentPrompts: () => [],
  checkForAppUpdate: () => null,
  getCodexAccountsSnapshot: () => ({ accounts: [], currentAuth: null, hasCurrentAuth: false, canSwitch: false }),
  ...over,
})

let wrapper: ReturnType<typeof mount> | null = null

async function boot(answers: Answers, startedWhen = (calls: { name: string }[]) => calls.some((c) => c.name === 'checkForAppUpdate')) {
  const { client, calls } = recordingClient(answers)
  const reasons: string[] = []
  const pinia = createPinia()
  const Host = defineComponent({
    setup() {
      const { start, teardown } = useAppFrame()
      // Each status load's reason, as the store records it when the reply is applied.
      useCloudSyncStore().$onAction(({ name, args, after }) => {
        if (name === 'initialize') after(() => reasons.push(String(args[0])))
      })
      onMounted(() => void start())
      onBeforeUnmount(teardown)
      return () => h('div')
    },
  })
  wrapper = mount(Host, { global: { plugins: [pinia], provide: { [DESKTOP_CLIENT_KEY as symbol]: client } } })
  await vi.waitFor(() => expect(startedWhen(calls)).toBe(true), WAIT)
  const toast = useToastStore(pinia)
  return { calls: Object.assign(calls, { reasons }), toast, cloud: useDesktopCloudStore(pinia) }
}

const SEQUENCE = new Set([
  'listenToSessionCaptureProgress',
  'restoreDesktopCloudAuthSession',
  'getBootstrapState',
  'refreshCodexUsage',
  'refreshOpenCodeUsage',
  'getDashboardSnapshot',
  'listenToSessionAnalysisEvents',
  'listenToRuntimeProcessSignals',
  'listPendingSessionSentimentPrompts',
  'checkForAppUpdate',
])

const sequenceOf = (calls: { name: string }[]) => calls.map((c) => c.name).filter((n) => SEQUENCE.has(n))
const statusSources = (calls: { reasons: string[] }) => [...calls.reasons].sort()

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  localStorage.clear()
})

describe('start sequence', () => {
  it('starts the stores in order; without a cloud session sync is initialised for the workspace and at start', async () => {
    const { calls } = await boot(baseAnswers())
    expect(sequenceOf(calls)).toEqual([
      // The start-up capture's progress is heard from the first moment, and the dashboard is
      // asked for with the start-up state, not after the rest of the start.
      'listenToSessionCaptureProgress',
      'getDashboardSnapshot',
      'restoreDesktopCloudAuthSession',
      'getBootstrapState',
      // The OpenCode poller learns its active login from the first accounts snapshot, not here.
      'refreshCodexUsage',
      'listenToSessionAnalysisEvents',
      'listenToRuntimeProcessSignals',
      'listPendingSessionSentimentPrompts',
      'checkForAppUpdate',
    ])
    expect(statusSources(calls)).toEqual(['initialize', 'workspace-change'])
    // Cloud sync is initialised before the usage pollers start.
    const firstStatus = calls.findIndex((c) => c.name === 'getCloudSyncStatus')
    expect(firstStatus).toBeLessThan(calls.findIndex((c) => c.name === 'refreshCodexUsage'))
  })

  it('with a restored cloud session also initialises cloud sync for the signed-in person', async () => {
    const { calls } = await boot(
      baseAnswers({
        restoreDesktopCloudAuthSession: () => SESSION,
        getCloudSyncStatus: () => status(true),
        getCloudSessionList: () => ({ sessions: [], totalCount: 0 }),
      }),
    )
    // The status read beside the restore already named this person, so the sign-in needs no second one.
    await vi.waitFor(() => expect(statusSources(calls)).toEqual(['initialize', 'workspace-change']), WAIT)
    const asked = calls.filter((c) => c.name === 'getCloudSyncStatus').map((c) => (c.args[0] as { personId: string | null }).personId)
    expect(asked[0]).toBeNull()
    expect(asked.slice(1)).toContain('person-1')
  })

  it.each([
    [
      'the analysis subscription',
      { listenToSessionAnalysisEvents: () => Promise.reject(new Error('subscription refused')) },
      'analysis: subscription refused',
    ],
    [
      'the cloud session list of cloud-sync initialisation',
      {
        restoreDesktopCloudAuthSession: () => SESSION,
        getCloudSyncStatus: () => status(true),
        getCloudSessionList: () => Promise.reject(new Error('list failed')),
      },
      'cloud-sync: list failed',
    ],
  ])('a failing step (%s) is reported and the later steps still run', async (_label, over, toastText) => {
    const { calls, toast } = await boot(baseAnswers(over as Answers))
    const names = sequenceOf(calls)
    expect(names.slice(-3)).toEqual(['listenToRuntimeProcessSignals', 'listPendingSessionSentimentPrompts', 'checkForAppUpdate'])
    expect(names).toContain('getDashboardSnapshot')
    expect(toast.messages.map((m) => m.text)).toContain(toastText)
  })

  it.each([
    // the restore's answer, the kept sign-in's reading while it waits, the reading after it
    ['the cloud does not answer', { ...SIGNED_OUT, restoreDiagnostics: { outcome: 'cloud_unreachable', hadPersistedAuthIdentity: true } }, 'Cloud offline', 'Retrying'],
    ['the cloud answers', SESSION, 'Cloud linked', 'Sync disabled'],
  ])('a kept sign-in reads as connecting until the restore answers (%s)', async (_label, answer, mode, sync) => {
    let answerRestore: (state: unknown) => void = () => {}
    const { cloud } = await boot(
      baseAnswers({
        restoreDesktopCloudAuthSession: () => new Promise((resolve) => (answerRestore = resolve)),
        getCloudSyncStatus: () => status(true),
        getCloudSessionList: () => ({ sessions: [], totalCount: 0 }),
      }),
      (calls) => calls.some((c) => c.name === 'getCloudSyncStatus'),
    )
    await vi.waitFor(() => expect(cloud.ui.accountPhase).toBe('connecting'), WAIT)
    expect([cloud.ui.headerBadgeModeLabel, cloud.ui.headerBadgeSyncLabel, cloud.ui.syncStateLabel]).toEqual([
      'Cloud connecting', 'Connecting…', 'Connecting',
    ])
    answerRestore(answer)
    await vi.waitFor(() => expect([cloud.ui.headerBadgeModeLabel, cloud.ui.headerBadgeSyncLabel]).toEqual([mode, sync]), WAIT)
  })

  it('without a kept sign-in the start reads local only while the restore runs', async () => {
    let answerRestore: (state: unknown) => void = () => {}
    const { cloud } = await boot(
      baseAnswers({ restoreDesktopCloudAuthSession: () => new Promise((resolve) => (answerRestore = resolve)) }),
      (calls) => calls.some((c) => c.name === 'getCloudSyncStatus'),
    )
    await vi.waitFor(() => expect(useCloudSyncStore().status).not.toBeNull(), WAIT)
    expect([cloud.ui.accountPhase, cloud.ui.headerBadgeModeLabel, cloud.ui.headerBadgeSyncLabel]).toEqual([
      'local', 'Local only', 'Sign in to sync',
    ])
    answerRestore(SIGNED_OUT)
  })

  it('a failed start-up state load is reported and the page still starts', async () => {
    const { calls, toast } = await boot(baseAnswers({ getBootstrapState: () => Promise.reject('database is gone') }))
    expect(toast.messages.map((m) => m.text)).toContain('bootstrap: database is gone')
    expect(sequenceOf(calls)).toContain('getDashboardSnapshot')
    // No start-up state means no active workspace: only the start initialisation runs.
    expect(statusSources(calls)).toEqual(['initialize'])
  })
})
