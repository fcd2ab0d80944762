import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { CloudSyncCommandError, CloudSyncUnavailableError, createShellClient, toCloudSyncCommandError } from '@/client'
import { isDesktopShell } from '@/shell/bridge'
import { COMMAND_NAMES, COMMANDS } from '@/client/command-names.generated'
import { NoUpdateSourceError } from '@/client/update-source'

type Message = { kind: string; name: string; args: Record<string, unknown> }

/** Installs a fake shell bridge answering each call from `answer`, as the shell does: later, through
 * the page's answer function with the call's number. */
function installShell(answer: (m: Message) => { ok: boolean; value?: unknown; error?: unknown }) {
  const sent: Message[] = []
  const presence: Record<string, unknown> = {}
  window.__QUORVANE_SHELL__ = presence
  window.webkit = {
    messageHandlers: {
      quorvane: {
        // The shell reads a call only as its JSON text.
        postMessage: (text: unknown) => {
          if (typeof text !== 'string') throw new TypeError(`a call posted as ${typeof text}, not as its JSON text`)
          const { id, ...m } = JSON.parse(text) as Message & { id: number }
          sent.push(m)
          const reply = JSON.stringify(answer(m))
          setTimeout(() => (presence.answer as (i: number, e: string) => void)(id, reply), 0)
          return Promise.resolve(undefined)
        },
      },
    },
  }
  const emit = (name: string, payload: unknown) =>
    (presence.emit as (n: string, p: string) => void)(name, JSON.stringify(payload))
  return { sent, emit }
}

afterEach(() => {
  delete window.__QUORVANE_SHELL__
  delete window.webkit
})

describe('shell client arguments', () => {
  let sent: Message[]
  beforeEach(() => {
    sent = installShell(() => ({ ok: true, value: null })).sent
  })

  it.each([
    ['listProjectThreads()', (c: ReturnType<typeof createShellClient>) => c.listProjectThreads(), 'list_project_threads', { projectId: null, includeArchived: false }],
    ['openProjectPathInEditor(path)', (c: ReturnType<typeof createShellClient>) => c.openProjectPathInEditor('/repo'), 'open_project_path_in_editor', { path: '/repo', editorOverride: null }],
    ['getCloudSessionList()', (c: ReturnType<typeof createShellClient>) => c.getCloudSessionList(), 'get_cloud_session_list', {}],
    ['getCloudSessionList(5)', (c: ReturnType<typeof createShellClient>) => c.getCloudSessionList(5), 'get_cloud_session_list', { limit: 5 }],
    ['relinkSessionProject(input)', (c: ReturnType<typeof createShellClient>) => c.relinkSessionProject({ sessionId: 's', projectId: null, worktreeId: null }), 'relink_session_project', { input: { sessionId: 's', projectId: null, worktreeId: null } }],
    [
      'loginDesktopCloudAccount picks members',
      (c: ReturnType<typeof createShellClient>) => c.loginDesktopCloudAccount({ email: 'a@b', password: 'p', extra: 1 } as never),
      'login_desktop_cloud_account',
      { email: 'a@b', password: 'p' },
    ],
  ])('%s sends its command with camelCase members', async (_label, call, name, args) => {
    await call(createShellClient())
    expect(sent).toEqual([{ kind: 'cmd', name, args }])
  })
})

describe('shell client failures', () => {
  it.each([
    [
      'unavailable service',
      { code: 'cloud_sync_unavailable', message: 'Cloud sync is temporarily unavailable.', retryable: true, statusCode: 503 },
      CloudSyncUnavailableError,
      { code: 'cloud_sync_unavailable', retryable: true, statusCode: 503 },
    ],
    ['record without code', { message: 'boom' }, CloudSyncCommandError, { code: 'cloud_sync_failed', retryable: false, statusCode: null }],
    ['plain text', 'Command get_cloud_sync_status not found', Error, { message: 'Command get_cloud_sync_status not found' }],
  ])('a structured command turns a failure (%s) into the page error', async (_label, error, type, fields) => {
    installShell(() => ({ ok: false, error }))
    const failure = await createShellClient().getCloudSyncStatus({}).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(type)
    expect(failure).toMatchObject(fields)
  })

  it('a plain command rejects with the shell value unchanged, also for set_cloud_sync_enabled', async () => {
    installShell(() => ({ ok: false, error: { message: 'not structured' } }))
    const failure = await createShellClient().setCloudSyncEnabled({ enabled: true }).catch((e: unknown) => e)
    expect(failure).toEqual({ message: 'not structured' })
    expect(failure).not.toBeInstanceOf(Error)
  })

  it('an error object of the page passes through the conversion unchanged', () => {
    const own = new CloudSyncCommandError('x')
    expect(toCloudSyncCommandError(own)).toBe(own)
  })

  it('installing without an offered update rejects and never restarts', async () => {
    const { sent } = installShell((m) => ({ ok: true, value: m.name === 'updater.check' ? null : undefined }))
    await expect(createShellClient().installAppUpdate()).rejects.toThrow('No update is available.')
    expect(sent.map((m) => m.name)).toEqual(['updater.check'])
  })

  it.each([
    ['no update', null, null],
    ['an update', { rid: 1, version: '0.3.0', currentVersion: '0.2.0', body: ' notes ', date: null }, { version: '0.3.0', currentVersion: '0.2.0', notes: ' notes ', publishedAt: null }],
    ['no update source', { configured: false }, NoUpdateSourceError],
  ])('the updater check answering %s gives the page %s', async (_label, value, expected) => {
    installShell(() => ({ ok: true, value }))
    const result = await createShellClient().checkForAppUpdate().catch((e: unknown) => e)
    if (typeof expected === 'function') expect(result).toBeInstanceOf(expected)
    else expect(result).toEqual(expected)
  })

  it('a reply without an envelope is a failure, not a success', async () => {
    installShell(() => 'nonsense' as never)
    await expect(createShellClient().getBootstrapState()).rejects.toThrow(/without a result envelope/)
  })

  it('answers settle their own calls in whatever order they come; a refusal settles through the reply', async () => {
    const posted: { id: number; name: string }[] = []
    const presence: Record<string, unknown> = {}
    window.__QUORVANE_SHELL__ = presence
    window.webkit = {
      messageHandlers: {
        quorvane: {
          postMessage: (text: unknown) => {
            const m = JSON.parse(text as string) as { id: number; name: string }
            posted.push(m)
            if (m.name === 'get_storage_stats') return Promise.resolve(JSON.stringify({ ok: false, error: 'refused' }))
            return Promise.resolve(undefined)
          },
        },
      },
    }
    const client = createShellClient()
    const first = client.getBootstrapState()
    const second = client.getDashboardSnapshot()
    const refused = client.getStorageStats().catch((e: unknown) => e)
    const answer = presence.answer as (id: unknown, envelope: string) => void
    const ids = posted.map((m) => m.id)
    answer(ids[1], JSON.stringify({ ok: true, value: 'second' }))
    answer(ids[0], JSON.stringify({ ok: true, value: 'first' }))
    // An answer to a number no call waits on (one of a page since reloaded, or a repeat) is dropped.
    answer(ids[0], JSON.stringify({ ok: true, value: 'again' }))
    answer('x', JSON.stringify({ ok: true, value: 'nobody' }))
    expect(await first).toBe('first')
    expect(await second).toBe('second')
    expect(await refused).toBe('refused')
    expect(new Set(ids).size).toBe(3)
  })
})

describe('shell events', () => {
  it('delivers payloads to the handler until its remover is called', async () => {
    const { emit } = installShell(() => ({ ok: true, value: null }))
    const seen: unknown[] = []
    const remove = await createShellClient().listenToRuntimeProcessSignals((p) => seen.push(p))
    emit('runtime-process-signal', { totalRunningSessions: 2 })
    emit('session-analysis-event', { other: true })
    remove()
    emit('runtime-process-signal', { totalRunningSessions: 3 })
    expect(seen).toEqual([{ totalRunningSessions: 2 }])
  })

  it.each([
    [undefined, false],
    [true, true],
    [false, false],
    [{}, true],
  ])('presence marker %j means inside the shell: %s', (marker, expected) => {
    if (marker === undefined) delete window.__QUORVANE_SHELL__
    else window.__QUORVANE_SHELL__ = marker as never
    expect(isDesktopShell()).toBe(expected)
  })
})

describe('shell client surface', () => {
  it('invokes only commands of the native name table, each under one name', async () => {
    const { sent } = installShell(() => ({ ok: true, value: null }))
    const client = createShellClient() as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>
    const skip = new Set(['mode', 'checkForAppUpdate', 'installAppUpdate'])
    for (const [name, method] of Object.entries(client)) {
      if (skip.has(name) || name.startsWith('listenTo')) continue
      await method({}, {}).catch(() => {})
    }
    const names = new Set(sent.filter((m) => m.kind === 'cmd').map((m) => m.name))
    // The one name the native side rejects by design stays outside the table.
    const known = new Set<string>([...COMMAND_NAMES, 'capture_current_open_code_account'])
    expect(names.size).toBeGreaterThan(0)
    for (const name of names) expect(known.has(name), name).toBe(true)
  })

  it('the user\'s own Codex threads are asked for only from a build that answers the command', async () => {
    const { sent } = installShell(() => ({ ok: true, value: [{ id: 'x' }] }))
    const answered = COMMANDS.find((c) => c.name === 'list_external_project_threads')!.registered as boolean
    const listed = await createShellClient().listExternalProjectThreads('p1')
    expect(sent.some((m) => m.name === 'list_external_project_threads')).toBe(answered)
    expect(listed).toEqual(answered ? [{ id: 'x' }] : [])
  })
})
