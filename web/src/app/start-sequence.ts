// What the root component runs: the start sequence that brings the stores to
// life in a fixed order, the watchers that keep cloud sync aligned with the
// signed-in person and the active workspace, and the teardown.
import { watch } from 'vue'
import { useLayoutStore } from '@/layout/stores/layout'
import { useAnalysisStore } from '@/stores/analysis'
import { useAppUpdateStore } from '@/stores/app-update'
import { useAuthStore } from '@/stores/auth'
import { useBootstrapStore } from '@/stores/bootstrap'
import { useCloudOnboardingStore } from '@/stores/cloud-onboarding'
import { useCloudSyncStore } from '@/stores/cloud-sync'
import { useCodexUsageStore } from '@/stores/codex-usage'
import { useDashboardStore } from '@/stores/dashboard'
import { useLiveCaptureStore } from '@/stores/live-capture'
import { useNotificationStore } from '@/stores/notification'
import { useOpenCodeUsageStore } from '@/stores/opencode-usage'
import { useRuntimeStore } from '@/stores/runtime'

/** Awaits one step; a rejection was already reported by its store, so the sequence goes on. */
async function step(name: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run()
  } catch (err) {
    console.warn(`[start] ${name} failed; continuing`, err)
  }
}

export function useAppFrame() {
  const layout = useLayoutStore()
  const bootstrap = useBootstrapStore()
  const dashboard = useDashboardStore()
  const runtime = useRuntimeStore()
  const liveCapture = useLiveCaptureStore()
  const analysis = useAnalysisStore()
  const notification = useNotificationStore()
  const codexUsage = useCodexUsageStore()
  const opencodeUsage = useOpenCodeUsageStore()
  const auth = useAuthStore()
  const onboarding = useCloudOnboardingStore()
  const cloudSync = useCloudSyncStore()
  const appUpdate = useAppUpdateStore()

  // Watchers are live from set-up on, so they see what the start sequence produces.
  watch(
    () => bootstrap.state,
    (state) => appUpdate.hydrateFromBootstrap(state),
    { immediate: true },
  )

  watch(
    () => auth.session?.person?.id ?? null,
    async (personId) => {
      if (personId === null) {
        onboarding.resetForSignOut()
        return
      }
      const st = cloudSync.status
      if (st && st.isSignedIn && st.debugIdentity?.resolvedPersonId === personId) {
        onboarding.handleAuthSuccess()
        return
      }
      await step('cloud-sync auth-success', () => cloudSync.initialize('auth-success'))
      onboarding.handleAuthSuccess()
    },
  )

  watch(
    () => bootstrap.state?.activeWorkspace?.id ?? null,
    async () => {
      await step('cloud-sync workspace-change', () => cloudSync.initialize('workspace-change'))
      onboarding.handleWorkspaceChange()
    },
  )

  // Every applied status counts, even one that changes none of the four values.
  watch(
    () => [
      cloudSync.status,
      cloudSync.status?.workspaceId ?? null,
      cloudSync.status?.workspaceKind ?? null,
      cloudSync.activeWorkspacePreference?.hasLocalSyncDecision ?? null,
      cloudSync.activeWorkspacePreference?.syncEnabled ?? null,
    ],
    () => {
      if (auth.session?.person?.id) onboarding.handleStatusRefreshComplete()
    },
  )

  async function start() {
    layout.initialize()
    void liveCapture.startProgressListener().catch((err) => console.warn('[start] capture progress failed', err))
    // The dashboard is asked for with the start-up state, and drawn as soon as it is in.
    const dashboardLoaded = step('dashboard', () => dashboard.load())
    // The status is local and answers while the restore may still wait for the cloud: it tells
    // whether a sign-in is kept, so the header reads connecting rather than local only meanwhile.
    await Promise.all([auth.initialize(), bootstrap.load(), step('cloud-sync kept sign-in', () => cloudSync.refreshStatus('initialize'))])
    appUpdate.hydrateFromBootstrap(bootstrap.state)
    await step('cloud-sync initialize', () => cloudSync.initialize('initialize'))
    if (auth.session) onboarding.handleStatusRefreshComplete()
    else onboarding.resetForSignOut()
    cloudSync.startAutoSync()
    codexUsage.hydrateFromBootstrap(bootstrap.state)
    codexUsage.start()
    opencodeUsage.start()
    await dashboardLoaded
    dashboard.startPeriodicRefresh()
    await step('analysis events', () => analysis.startEventListener())
    void runtime.startListeners().catch((err) => console.warn('[start] runtime signals failed', err))
    void liveCapture.startListeners().catch((err) => console.warn('[start] capture events failed', err))
    notification.startSentimentPromptPolling()
    void appUpdate.checkForUpdates('startup')
  }

  function teardown() {
    dashboard.stopPeriodicRefresh()
    analysis.stopEventListener()
    runtime.stopListeners()
    liveCapture.stopListeners()
    codexUsage.stop()
    opencodeUsage.stop()
    notification.stopSentimentPromptPolling()
    cloudSync.stopAutoSync()
  }

  return { start, teardown, onboarding }
}
