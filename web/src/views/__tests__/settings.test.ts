import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import SettingsView from '../settings/SettingsView.vue'
import { telemetryBacklog, updateProgressLine, updateStatusText } from '../settings/settings-text'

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
    [update('error'), 'Update failed'],
    [update('error', { errorMessage: 'Feed unreachable' }), 'Feed unreachable'],
  ])('update badge of %j reads %s', (snapshot, text) => {
    expect(updateStatusText(snapshot)).toBe(text)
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
    cloud: { signedIn: false, email: null, apiBaseUrl: '', isLoggingOut: false, pendingEmail: null, status: null, statusLabel: '', statusTone: '',
      isLoadingStatus: false, errorMessage: '', isRunningOutbox: false, lastStatusSource: null, lastStatusAt: null },
    ...extra,
  })
  const byId = (w: ReturnType<typeof mount>, id: string) => w.find(`[data-testid="${id}"]`)

  it('without a state only the failed load banner is drawn', () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ loadError: 'database is missing' }) as any })
    expect(byId(w, 'settings-load-error').text()).toBe('database is missing')
    expect(w.findAll('[data-testid$="-card"]')).toHaveLength(0)
  })

  it('a limit field keeps the typed value unless the stored value changes, and sends what was typed', async () => {
    const w = mount(SettingsView, { global: { stubs: { OpenCodeBridgeCard: true } }, props: props({ state: state({ analysisEventBudgetMb: 128 }) }) as any })
    const input = byId(w, 'settings-event-budget-input')
    await input.setValue('100')
    await byId(w, 'settings-event-budget-save').trigger('click')
    expect(w.emitted('set-analysis-event-budget')).toEqual([[100]])
    // The answer holds the same stored value: the field keeps 100.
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
})
