import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import CloudSyncSettingsCard from '../settings/CloudSyncSettingsCard.vue'
import SettingsView from '../settings/SettingsView.vue'
import { latestAvailableText, telemetryBacklog, updateProgressLine, updateStatusText, updatesSubtitle } from '../settings/settings-text'

const update = (status: string, extra: Record<string, unknown> = {}) => ({
  status, availableUpdate: null, errorMessage: null, lastCheckedAt: null, downloadedBytes: null, totalBytes: null, ...extra,
})

describe('settings texts', () => {
  it.each([
    [null, 'Not checked yet'],
    [update('idle'), 'Not checked yet'],
    [update('idle', { lastCheckedAt: '2026-04-03T10:00:00Z' }), 'Up to date'],
    [update('available', { availableUpdate: { version: '0.3.0' } }), 'Version 0.3.0 is available'],
    [update('available', { availableUpdate: {} }), 'Version unknown is available'],
    [update('error', { errorMessage: 'Could not check for updates: updates.example could not be reached.' }), 'Check failed'],
    [update('error', { errorMessage: 'signature mismatch', failedStep: 'install' }), 'Install failed'],
  ])('update badge of %j reads %s', (snapshot, text) => {
    expect(updateStatusText(snapshot)).toBe(text)
  })

  it.each([
    ['no offer', update('idle'), '—'],
    ['a current offer', update('available', { availableUpdate: { version: '0.2.5' } }), '0.2.5'],
    ['an offer from before a failed check', update('error', { failedStep: 'check', availableUpdate: { version: '0.2.5' }, lastCheckedAt: 'T' }),
      '0.2.5 (last successful check, at T)'],
    ['an offer a failed install keeps', update('error', { failedStep: 'install', availableUpdate: { version: '0.2.5' } }), '0.2.5'],
  ])('"Latest available" with %s reads %j', (_label, snapshot, text) => {
    expect(latestAvailableText(snapshot, (iso) => `at ${iso}`)).toBe(text)
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Release channel and in-app installer state'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'Arm64 macOS release channel and in-app installer state'],
  ])('the updates card under %s reads %s', (userAgent, subtitle) => {
    expect(updatesSubtitle(userAgent)).toBe(subtitle)
  })

  it('the progress line needs a known total above 0', () => {
    expect(updateProgressLine(update('downloading', { downloadedBytes: 1, totalBytes: 3 }))).toBe('33% downloaded')
    expect(updateProgressLine(update('downloading', { downloadedBytes: 1, totalBytes: 0 }))).toBeNull()
  })

  it.each([
    [{ totalExports: 240, projectedExports: 180, pendingExports: 60, failedExports: 2, projectionStatus: 'backfilling' },
      { kind: 'progress', text: 'Processing telemetry backlog 180/240 exports', percent: 75, pending: '60 pending · 2 failed' }],
    [{ totalExports: 10, projectedExports: 4, pendingExports: 0, failedExports: 0, projectionStatus: 'error' },
      { kind: 'progress', text: 'Telemetry backlog stalled at 4/10 exports', percent: 40, pending: '0 pending' }],
    [{ totalExports: 10, projectedExports: 10, pendingExports: 0, failedExports: 0, projectionStatus: 'idle' }, { kind: 'up-to-date' }],
    [{ totalExports: 0, pendingExports: 0, projectionStatus: 'backfilling' }, { kind: 'none' }],
  ])('backlog of %j', (telemetry, expected) => {
    expect(telemetryBacklog(telemetry)).toEqual(expected)
  })
})

const syncUi = (extra: Record<string, unknown> = {}) => ({
  isCloudLinked: false, syncStateLabel: 'Signed out', syncStateTone: 'neutral', syncEnabled: false, requiresSyncOnboarding: false,
  canRunCloudSync: false, pendingUploadCount: 0, failedUploadCount: 0, projectedUploadCount: 0, blockedUploadCount: 0,
  lastStatusSource: null, lastStatusAt: null, ...extra,
})

describe('cloud sync card', () => {
  const syncStatus = (extra: Record<string, unknown> = {}) => ({
    workspaceId: 'w1', workspaceKind: 'personal', isSignedIn: true, syncEnabled: true, hasLocalSyncDecision: true, syncState: 'healthy',
    lastAttemptedSyncAt: null, lastSuccessfulSyncAt: null, lastError: null,
    debugIdentity: { resolvedPersonId: 'p1', resolvedWorkspaceId: 'w1', hasDecisionForResolvedKey: true }, ...extra,
  })
  const card = (extra: Record<string, unknown> = {}) =>
    mount(CloudSyncSettingsCard, {
      props: { ui: syncUi({ isCloudLinked: true, syncStateLabel: 'Sync healthy', syncStateTone: 'healthy', syncEnabled: true, canRunCloudSync: true,
        pendingUploadCount: 3, lastStatusSource: 'settings-route' }), status: syncStatus(), isLoadingStatus: false, errorMessage: null,
        isRunningOutbox: false, ...extra } as any,
    })
  const at = (w: ReturnType<typeof mount>, id: string) => w.find(`[data-testid="settings-cloud-sync-${id}"]`)

  it('a linked personal workspace: counts, times, and the switch and run button emit; no internal identity', async () => {
    const w = card()
    expect(at(w, 'state').text()).toBe('Sync healthy')
    expect(at(w, 'count-pending').text()).toBe('Pending3')
    // The resolved keys and ids are the sync's own bookkeeping, not something a user acts on.
    expect(at(w, 'identity').exists()).toBe(false)
    expect(w.text()).not.toContain('resolvedPersonId')
    expect(at(w, 'times').text()).toBe('Last attempted: never · Last successful: never')
    expect(at(w, 'personal-only').exists()).toBe(false)
    await at(w, 'run-now').trigger('click')
    await at(w, 'toggle').trigger('click')
    expect(w.emitted('cloud-sync-run-now')).toHaveLength(1)
    expect(w.emitted('cloud-sync-toggle')).toEqual([[false]])
  })

  it('an error message replaces the details; markup in a cloud error is shown as text', () => {
    const offline = card({ errorMessage: 'Cloud sync is temporarily offline.' })
    expect(at(offline, 'error').text()).toBe('Cloud sync is temporarily offline.')
    expect(at(offline, 'count-pending').exists()).toBe(false)
    const failed = card({ status: syncStatus({ lastError: '<img src=x onerror=alert(1)>', workspaceKind: 'TEAM' }) })
    expect(at(failed, 'last-error').text()).toBe('<img src=x onerror=alert(1)>')
    expect(failed.find('img').exists()).toBe(false)
    expect(at(failed, 'personal-only').text()).toBe('Raw cloud session sync is personal-workspace-only in v1.')
  })

  it('the run button waits while a pass runs or when sync cannot run; the switch needs a linked account', () => {
    expect(at(card({ isRunningOutbox: true }), 'run-now').text()).toBe('Syncing…')
    expect(at(card({ isRunningOutbox: true }), 'run-now').attributes('disabled')).toBeDefined()
    expect(at(card({ ui: syncUi() }), 'run-now').attributes('disabled')).toBeDefined()
    expect(at(card({ ui: syncUi() }), 'toggle').attributes('disabled')).toBeDefined()
    expect(at(card({ isLoadingStatus: true, status: null }), 'loading').text()).toBe('Loading sync status…')
  })
})

describe('settings view', () => {
  const state = (extra: Record<string, unknown> = {}) => ({
    appName: 'Q', appVersion: '0.1.0', activeWorkspace: { id: 'w', name: 'W', kind: 'personal' }, activeCodexAccount: null,
    telemetry: { configEnabled: false }, analysisEventBudgetMb: 1024, conversationOutputCharCap: 8000, ...extra,
  })
  const props = (extra: Record<string, unknown> = {}) => ({
    state: null, loadError: '', storageStats: null, isLoadingStorageStats: false, isEnablingTelemetry: false,
    isSavingAnalysisEventBudget: false, isSavingConversationOutputCharCap: false, update: null,
    projectSettings: { scanRoots: [], activeWorktreesRoot: '', archiveRoot: '', defaultEditor: 'vscode', customEditorCommand: null },
    projectLoadError: '', isSavingProjectSettings: false,
    cloud: { ui: syncUi(), status: null, isLoadingStatus: false, errorMessage: null, isRunningOutbox: false },
    cloudAccount: {
      ui: { isCloudLinked: false, email: null, activeWorkspaceName: null, settingsSyncReadinessLabel: 'Sign in to sync', accessTokenExpiresOn: null, headerBadgeModeLabel: 'Local only' },
      apiBaseUrl: '', errorMessage: null, isInitializing: false, isSubmitting: false, pendingEmailVerification: null,
    },
    ...extra,
  })
  const byId = (w: ReturnType<typeof mount>, id: string) => w.find(`[data-testid="${id}"]`)

  it('without a state only the failed load banner is drawn', () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ loadError: 'database is missing' }) as any })
    expect(byId(w, 'settings-load-error').text()).toBe('database is missing')
    expect(w.findAll('[data-testid$="-card"]')).toHaveLength(0)
  })

  it.each([
    // field, stored before, typed, save answer (null: the save failed), field after
    ['budget', 128, '100', 128, '128'],
    ['budget', 128, '5', 128, '128'],
    ['budget', 1024, '100', 128, '128'],
    ['budget', 128, '300', null, '300'],
    ['cap', 1024, '100', 1024, '1024'],
    ['cap', 8000, '70000', 64000, '64000'],
  ])('%s: stored %i, typed %s and saved, answered %s: the field shows %s', async (field, stored, typed, answer, shown) => {
    const [member, input, save, saving, event] = field === 'budget'
      ? ['analysisEventBudgetMb', 'settings-event-budget-input', 'settings-event-budget-save', 'isSavingAnalysisEventBudget', 'set-analysis-event-budget']
      : ['conversationOutputCharCap', 'settings-output-cap-input', 'settings-output-cap-save', 'isSavingConversationOutputCharCap', 'set-conversation-output-char-cap']
    const before = state({ [member]: stored })
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ state: before }) as any })
    await byId(w, input).setValue(typed)
    await byId(w, save).trigger('click')
    expect(w.emitted(event)).toEqual([[Number(typed)]])
    // As the store does it: the flag rises, then the answer replaces the state as the flag drops.
    await w.setProps({ [saving]: true } as any)
    await w.setProps({ [saving]: false, state: answer === null ? before : state({ [member]: answer }) } as any)
    expect((byId(w, input).element as HTMLInputElement).value).toBe(shown)
  })

  it('a stored value that changes without a save reaches the field; an unchanged one leaves the typed value', async () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ state: state({ analysisEventBudgetMb: 128 }) }) as any })
    const input = byId(w, 'settings-event-budget-input')
    await input.setValue('100')
    await w.setProps({ state: state({ analysisEventBudgetMb: 128 }) } as any)
    expect((input.element as HTMLInputElement).value).toBe('100')
    await w.setProps({ state: state({ analysisEventBudgetMb: 256 }) } as any)
    expect((input.element as HTMLInputElement).value).toBe('256')
  })

  it('configured telemetry has no enable button; a projects load failure shows in its card', () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ state: state({ telemetry: { configEnabled: true } }), projectLoadError: 'unknown command get_project_manager_settings' }) as any })
    expect(byId(w, 'settings-enable-telemetry').exists()).toBe(false)
    expect(byId(w, 'settings-projects-load-error').text()).toContain('unknown command get_project_manager_settings')
  })
  it('the projects card sends trimmed, non-blank scan roots and a blank custom command as none', async () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ state: state() }) as any })
    await byId(w, 'settings-scan-roots').setValue('  /home/dev/code  \n\n   \n/home/dev/src\n')
    await byId(w, 'settings-worktrees-root').setValue(' /home/dev/wt ')
    await byId(w, 'settings-custom-editor').setValue('   ')
    await byId(w, 'settings-save-projects').trigger('click')
    expect(w.emitted('save-project-manager-settings')).toEqual([[{
      scanRoots: ['/home/dev/code', '/home/dev/src'], activeWorktreesRoot: '/home/dev/wt', archiveRoot: '', defaultEditor: 'vscode',
      customEditorCommand: null,
    }]])
  })
})
