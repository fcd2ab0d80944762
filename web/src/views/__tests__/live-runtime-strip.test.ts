import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import LiveRuntimeHeaderStrip from '../dashboard/LiveRuntimeHeaderStrip.vue'

const runtime = (groups: { runtimeType: string; label: string; runningSessions: number }[]) => ({
  totalRunningSessions: groups.reduce((n, g) => n + g.runningSessions, 0),
  groups: groups.map((g) => ({ ...g, memoryBytes: 1024 })),
  tokenUsageWindowMinutes: 30,
  tokenUsagePoints: [],
  lastTokenActivityAt: null,
})

describe('live runtime strip', () => {
  it.each([
    // The dashboard's snapshot and the sampler's event word the app group apart; the strip names it one way.
    ['the snapshot', 'Codex App'],
    ['the sampler event', 'Codex app'],
  ])('names the Codex groups as the accounts banner does, whatever %s calls them', (_source, appLabel) => {
    const w = mount(LiveRuntimeHeaderStrip, {
      props: {
        liveRuntime: runtime([
          { runtimeType: 'codex_app', label: appLabel, runningSessions: 1 },
          { runtimeType: 'codex_cli', label: 'Codex CLI', runningSessions: 2 },
          { runtimeType: 'claude_cli', label: 'Claude CLI', runningSessions: 0 },
        ]),
      },
    })
    const pill = (type: string) => w.find(`[data-testid="live-runtime-pill-${type}"]`)
    expect(pill('codex_app').text()).toBe('Codex app-server (editor or desktop) 1 running')
    expect(pill('codex_cli').text()).toBe('Codex CLI 2 running')
    expect(pill('claude_cli').exists()).toBe(false)
  })
})
