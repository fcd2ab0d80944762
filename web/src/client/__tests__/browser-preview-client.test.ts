import { afterEach, describe, expect, it, vi } from 'vitest'
import { createBrowserPreviewClient } from '@/client/preview/browser-preview-client'
import { buildSessionBrowserSnapshot, fixtureSessions } from '@/fixtures'

afterEach(() => {
  delete window.__QUORVANE_BROWSER_FIXTURES__
  vi.useRealTimers()
})

describe('browser preview client', () => {
  it('returns copies, so callers never hold the state', async () => {
    const client = createBrowserPreviewClient()
    const first = await client.getBootstrapState()
    first.appName = 'changed'
    expect((await client.getBootstrapState()).appName).toBe('Quorvane Dev')
  })

  it('reads the override snapshot at creation and on every browser load', async () => {
    const override = buildSessionBrowserSnapshot(fixtureSessions.slice(0, 1))
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: override }
    const client = createBrowserPreviewClient()
    expect((await client.getSessionBrowserSnapshot()).sessions).toHaveLength(1)
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: buildSessionBrowserSnapshot(fixtureSessions.slice(0, 2)) }
    expect((await client.getSessionBrowserSnapshot()).sessions).toHaveLength(2)
  })

  it('offers a trimmed override update and reports its download', async () => {
    window.__QUORVANE_BROWSER_FIXTURES__ = { appUpdate: { availableVersion: ' 0.3.0 ', notes: '   ' } }
    const client = createBrowserPreviewClient()
    expect(await client.checkForAppUpdate()).toMatchObject({ version: '0.3.0', currentVersion: '0.1.0', notes: null })
    const events: string[] = []
    await client.installAppUpdate((p) => events.push(`${p.event}:${p.downloadedBytes}`))
    expect(events).toEqual(['started:0', 'progress:24000', 'progress:48000', 'finished:48000'])
    expect((await client.getBootstrapState()).appVersion).toBe('0.3.0')
    await expect(client.installAppUpdate()).rejects.toThrow('No update is available.')
  })

  it.each([
    ['setAnalysisEventBudgetMb(10)', (c: ReturnType<typeof createBrowserPreviewClient>) => c.setAnalysisEventBudgetMb(10), 'analysisEventBudgetMb' as const, 128],
    ['setConversationOutputCharCap(100000)', (c: ReturnType<typeof createBrowserPreviewClient>) => c.setConversationOutputCharCap(100000), 'conversationOutputCharCap' as const, 64000],
  ])('%s clamps the stored limit', async (_l, call, key, expected) => {
    expect((await call(createBrowserPreviewClient()))[key]).toBe(expected)
  })

  it('capturing the current Codex account fails while it is saved, and succeeds after deleting it', async () => {
    const client = createBrowserPreviewClient()
    await expect(client.captureCurrentCodexAccount('Again')).rejects.toThrow('This Codex account is already saved as "Work".')
    await client.deleteCodexAccount('account-work')
    const snapshot = await client.captureCurrentCodexAccount('Again')
    expect(snapshot.accounts[0]).toMatchObject({ displayName: 'Again', isActive: true })
  })

  it('lists pending feedback prompts oldest first, at least one', async () => {
    const prompts = await createBrowserPreviewClient().listPendingSessionSentimentPrompts(0)
    expect(prompts.map((p) => p.sessionId)).toEqual(['session-5'])
  })

  it('pages the cloud sessions and refuses a login before the e-mail is confirmed, and a wrong code', async () => {
    const client = createBrowserPreviewClient()
    const page = await client.getCloudSessionList(0, 4)
    expect(page.sessions.map((s) => s.sessionId)).toEqual(['session-5'])
    await client.signupDesktopCloudAccount({ email: 'Dana@Example.com', password: 'x', acceptLegalDocuments: true })
    // The cloud account store recognises the first by its code prefix, so the whole text matters.
    await expect(client.loginDesktopCloudAccount({ email: 'dana@example.com', password: 'x' })).rejects.toThrow(
      /^code=email_not_confirmed \| Please verify your email before signing in\.$/,
    )
    await expect(client.confirmDesktopCloudEmailVerification({ email: 'dana@example.com', code: 'nope' })).rejects.toThrow(
      /^code=invalid_token \| Invalid verification code\.$/,
    )
  })

  it('a relink reaches the session inside the detail snapshot', async () => {
    vi.useFakeTimers()
    const client = createBrowserPreviewClient()
    await client.relinkSessionProject({ sessionId: 'session-2', projectId: 'project-1', worktreeId: null })
    const detail = client.getSessionDetailSnapshot('session-2')
    await vi.advanceTimersByTimeAsync(200)
    expect((await detail).session).toMatchObject({ projectId: 'project-1', worktreeId: null })
  })

  it('an analysis turn reads as the native one: prompt text, then its token counts once it completes', async () => {
    vi.useFakeTimers()
    const client = createBrowserPreviewClient()
    const running = await client.sendSessionAnalysisMessage('session-2', 'Why so many retries?')
    expect(running.turns.at(-1)).toMatchObject({ id: 3, turnIndex: 2, promptRole: 'user', promptText: 'Why so many retries?', status: 'running', outputTokens: null })
    await vi.advanceTimersByTimeAsync(500)
    const state = client.getSessionAnalysisState('session-2')
    await vi.advanceTimersByTimeAsync(50)
    expect((await state).turns.at(-1)).toMatchObject({ status: 'completed', inputTokens: 284, cachedInputTokens: 72, outputTokens: 110 })
  })

  it('switching to an unknown workspace fails with its id', async () => {
    await expect(createBrowserPreviewClient().switchActiveWorkspace('nope')).rejects.toThrow('Workspace not found: nope')
  })
})
