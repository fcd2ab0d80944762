// Project threads in the real window, on the real Codex CLI run offline against the mock model
// (window_e2e.mjs starts both and hands the application CODEX_BIN): the fixture repository's thread
// defaults are saved from the screen, a thread started with a prompt grows its conversation live and
// a second message continues it; an approval is answered with the exec-policy amendment Codex offers
// and the command runs; a first turn interrupted is forked, compacted and continued; a turn without
// a Codex CLI shows why and gives the message back; a running thread blocks no account switch; an
// imported conversation continued here stays continued after a capture of the user's Codex home.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { copyFile, mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'
import { threadChecks } from '../../../web/e2e/threads.spec.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const generated = readFileSync(path.join(here, '..', '..', '..', 'web', 'src', 'client', 'command-names.generated.ts'), 'utf8')
const registered = (name) => new RegExp(`name: '${name}', registered: true`).test(generated)

// A run starts a Codex process and talks to the mock model: slow on a loaded machine.
const RUN_MS = 180000

const call = async (driver, name, args = {}) => okValue(await driver.invoke(name, args), name)
const toastTexts = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid^="app-toast-"]')].map((e) => e.textContent || '')`)
const threadToasts = async (driver, earlier) => (await toastTexts(driver)).filter((t) => t.includes('threads:') && !earlier.has(t))

/** The live login as an API key, and the fixture repository managed; undone by the returned function. */
async function prepare(driver, fixture) {
  const live = path.join(fixture.codexHome, 'auth.json')
  await writeFile(live, JSON.stringify({ OPENAI_API_KEY: 'sk-window-offline', auth_mode: 'apikey' }), { mode: 0o600 })
  const listed = (await call(driver, 'list_managed_projects')).find((p) => p.canonicalRepoRoot === fixture.gitRepo)
  const project = listed ?? (await call(driver, 'add_managed_project', { path: fixture.gitRepo })).project
  return { project, undo: () => rm(live, { force: true }) }
}

function skipWithout(fixture, commands = []) {
  if (fixture.offlineCodex?.error) return `the offline Codex CLI is not available: ${fixture.offlineCodex.error}`
  const missing = commands.filter((c) => !registered(c))
  return missing.length ? `${missing.join(', ')} not registered in this build yet` : null
}

let defaultsShot = false

// Chooses `value` in one of the defaults' selects as the keyboard would: Enter opens it, Enter on
// the option takes it.
async function chooseDefault(h, id, value) {
  const enter = (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
  await h.getByTestId(`threads-defaults-${id}`).evaluate(enter)
  await h.getByTestId(`threads-defaults-${id}-${value}`).evaluate(enter)
  await h.getByTestId(`threads-defaults-${id}-${value}`).waitFor({ state: 'detached' })
}

/** Saves the thread defaults from the screen and waits until the native side holds them. */
async function saveDefaults(driver, h, projectId, { sandbox, approval }) {
  await chooseDefault(h, 'sandbox', sandbox)
  await chooseDefault(h, 'approval', approval)
  if (!defaultsShot) {
    defaultsShot = true
    await h.getByTestId('threads-defaults-card').evaluate((el) => el.scrollIntoView({ block: 'center' }))
    for (const [width, height] of [[1100, 780], [1400, 920]]) {
      await driver.setWindowSize(width, height)
      await h.screenshot(`threads-defaults-${width}x${height}`)
    }
  }
  await h.getByTestId('threads-defaults-save').click()
  await driver.until('the defaults stored natively', async () => {
    const d = await call(driver, 'get_project_thread_defaults', { projectId })
    return d.sandboxMode === sandbox && d.approvalPolicy === approval
  }, { timeoutMs: WAIT_MS, intervalMs: 300 })
}

const items = (h) => h.evaluate(threadChecks.figure, 'items').then(Number)
const entries = (h) => h.evaluate(threadChecks.entries)
const detailOf = (driver, threadId) => call(driver, 'get_project_thread_detail', { threadId })
const until = (driver, what, test, timeoutMs = RUN_MS) => driver.until(what, test, { timeoutMs, intervalMs: 400 })

// At both sizes, with `target` (the thread's detail unless given) at the top of the view: in the
// narrow window the columns stack and the detail lies below the project cards.
async function shootBoth(driver, h, name, target = 'threads-detail-header') {
  for (const [width, height] of [[1400, 920], [1100, 780]]) {
    await driver.setWindowSize(width, height)
    await driver.execute(`document.querySelector('[data-testid="desktop-main-body"]').scrollTop = 0;
      document.querySelector(arguments[0])?.scrollIntoView({ block: 'start' })`, [`[data-testid="${target}"]`])
    await h.screenshot(`${name}-${width}x${height}`)
  }
  await driver.setWindowSize(1400, 920)
}

// The mock model's answers so far, parsed.
const modelRequests = (fixture) => fixture.offlineCodex.requests.map((l) => { try { return JSON.parse(l) } catch { return {} } })

// Processes whose CODEX_HOME lies under `prefix`: the app-server children of the application's threads.
function childrenOfHomes(prefix) {
  const pids = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0')
      if (env.some((e) => e.startsWith(`CODEX_HOME=${prefix}`))) pids.push(Number(name))
    } catch { /* gone, or not ours to read */ }
  }
  return pids
}

/**
 * A conversation of the user's own in the fixture repository: `codex exec` run by the real CLI in a
 * Codex home of its own, its rollout then put where the user's Codex home keeps it. Returns its id.
 */
async function userConversation(fixture, prompt) {
  const home = await mkdtemp(path.join(fixture.home, 'exec-home-'))
  try {
    await writeFile(path.join(home, 'auth.json'), JSON.stringify({ OPENAI_API_KEY: 'sk-window-offline', auth_mode: 'apikey' }))
    execFileSync(fixture.offlineCodex.wrapper, ['exec', '--json', '--skip-git-repo-check', prompt], {
      cwd: fixture.gitRepo, env: { ...process.env, CODEX_HOME: home }, stdio: ['ignore', 'ignore', 'pipe'], timeout: RUN_MS,
    })
    const sessions = path.join(home, 'sessions')
    const files = (await readdir(sessions, { recursive: true })).filter((f) => f.endsWith('.jsonl'))
    assert.equal(files.length, 1, files.join(', '))
    const target = path.join(fixture.codexHome, 'sessions', files[0])
    await mkdir(path.dirname(target), { recursive: true })
    await copyFile(path.join(sessions, files[0]), target)
    return /([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.jsonl$/.exec(files[0])[1]
  } finally {
    await rm(home, { recursive: true, force: true })
  }
}

/** Clicks the button of a pending approval whose label is `label`. */
const answerApproval = (driver, label) => driver.until(`the "${label}" answer pressed`, () => driver.execute(`
  const b = [...document.querySelectorAll('[data-testid="threads-approvals"] button')].find((e) => e.textContent.trim() === arguments[0])
  if (!b) return false
  b.click()
  return true`, [label]), { timeoutMs: RUN_MS, intervalMs: 300 })

export const checks = [
  {
    name: 'a thread started with a prompt runs on the Codex CLI, its timeline grows live, and a second message continues it',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture)
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      const earlier = new Set(await toastTexts(driver))
      try {
        await threadChecks.selectProject(h, project.displayName)
        // The sandbox of this machine's containers cannot be entered; the mock's commands are harmless.
        await saveDefaults(driver, h, project.id, { sandbox: 'danger-full-access', approval: 'never' })

        const id = await threadChecks.createWithPrompt(h, 'Window thread', 'Say hello.')
        assert.ok(id, 'the new thread is selected')
        // Live: rows arrive while the turn runs, before any reload.
        await driver.until('the timeline growing past the prompt', async () => (await items(h)) > 1, { timeoutMs: RUN_MS, intervalMs: 300 })
        const first = await threadChecks.settled(h, 2, RUN_MS)
        const detail = await call(driver, 'get_project_thread_detail', { threadId: id })
        assert.equal(detail.thread.status, 'idle', detail.thread.lastError ?? '')
        assert.deepEqual(detail.turns.map((t) => t.status), ['completed'])
        assert.ok(detail.thread.codexThreadId, 'the app-server thread id is stored')

        await threadChecks.send(h, 'And again.')
        await driver.until('the second turn in the timeline', async () => (await items(h)) > first, { timeoutMs: RUN_MS, intervalMs: 300 })
        await driver.until('the second turn settled', async () => {
          const d = await call(driver, 'get_project_thread_detail', { threadId: id })
          return d.turns.length === 2 && d.turns.every((t) => t.status === 'completed') && d.thread.status === 'idle'
        }, { timeoutMs: RUN_MS, intervalMs: 500 })
        await threadChecks.settled(h, first + 1, RUN_MS)
        // Rows stored for notifications are not sent live; the next load of the detail shows them all.
        const stored = await call(driver, 'get_project_thread_detail', { threadId: id })
        await h.getByTestId(`threads-item-${id}`).click()
        await driver.until('every stored row on the screen', async () => (await items(h)) === stored.timeline.length,
          { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.equal(await h.evaluate(threadChecks.figure, 'turns'), '2')
        assert.ok(fixture.offlineCodex.requests.length >= 2, 'the mock model answered the turns')
        // The conversation as a person reads it: each prompt, the command Codex ran, its answers;
        // none of the app-server's bookkeeping.
        await driver.execute(`document.querySelector('[data-testid="threads-timeline"]').scrollTop = 0`)
        const shown = await entries(h)
        assert.equal(shown[0], 'prompt: Say hello.', shown.join('\n'))
        assert.ok(shown.some((e) => e.startsWith('agent: Done (reply')), shown.join('\n'))
        assert.ok(!shown.some((e) => /tokenUsage|rateLimits|status\/changed/.test(e)), shown.join('\n'))

        await shootBoth(driver, h, 'threads-conversation')
        await threadChecks.showEvents(h, true)
        await shootBoth(driver, h, 'threads-events')
        await threadChecks.showEvents(h, false)
        assert.deepEqual(await threadToasts(driver, earlier), [], 'no error toast from the thread commands')
      } finally {
        await undo()
      }
    },
  },
  {
    name: 'an exec-policy approval pressed on the screen runs the command, and the conversation says what was allowed',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture, ['respond_project_thread_approval'])
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        await threadChecks.selectProject(h, project.displayName)
        await saveDefaults(driver, h, project.id, { sandbox: 'danger-full-access', approval: 'untrusted' })
        const id = await threadChecks.createWithPrompt(h, 'Window approval', 'Run the command. MOCK_NEEDS_APPROVAL')
        await h.locator('[data-testid="threads-approvals"]').waitFor({ timeout: RUN_MS })
        const pending = (await detailOf(driver, id)).pendingApprovals[0]
        const offered = await driver.execute(
          `return [...document.querySelectorAll('[data-testid="threads-approvals"] button')].map((b) => b.textContent.trim())`)
        assert.equal(offered.length, pending.availableDecisions.length, 'only the offered decisions')
        assert.ok(offered.includes('Accept and allow this command'), offered.join(', '))
        // While Codex waits for the answer the run goes on: interrupt, no fork or compaction.
        assert.equal(await h.getByTestId('threads-interrupt').getAttribute('disabled'), null, 'interrupt while waiting')
        assert.notEqual(await h.getByTestId('threads-compact').getAttribute('disabled'), null, 'no compaction while waiting')
        assert.notEqual(await h.getByTestId('threads-fork').getAttribute('disabled'), null, 'no fork while waiting')
        const touched = /touch (mock-approved-\d+\.txt)/.exec(pending.command ?? '')?.[1]
        assert.ok(touched, pending.command)
        await shootBoth(driver, h, 'threads-approval', 'threads-approvals')

        await answerApproval(driver, 'Accept and allow this command')
        await h.locator('[data-testid="threads-approvals"]').waitFor({ state: 'detached', timeout: RUN_MS })
        await until(driver, 'the turn ended', async () => (await detailOf(driver, id)).thread.status !== 'running')
        const ended = await detailOf(driver, id)
        assert.equal(ended.thread.status, 'idle', ended.thread.lastError ?? '')
        assert.ok(existsSync(path.join(fixture.gitRepo, touched)), `${touched} made by the approved command`)
        await until(driver, 'the answer in the conversation', async () =>
          (await driver.execute(`return [...document.querySelectorAll('[data-testid="threads-entry-answer"]')].map((e) => e.textContent.trim())`))
            .includes('Accepted, and the command allowed from now on'), WAIT_MS)
        await shootBoth(driver, h, 'threads-approval-answered')
        await rm(path.join(fixture.gitRepo, touched), { force: true })
      } finally {
        await saveDefaults(driver, h, project.id, { sandbox: 'danger-full-access', approval: 'never' }).catch(() => {})
        await undo()
      }
    },
  },
  {
    name: 'a first turn interrupted from the screen keeps its conversation: fork and compact work, the next message continues it',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture, ['interrupt_project_thread', 'fork_project_thread', 'compact_project_thread'])
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        await threadChecks.selectProject(h, project.displayName)
        const id = await threadChecks.createWithPrompt(h, 'Window interrupt', 'Remember the word PEARL. MOCK_STALLED')
        // Once Codex holds the prompt (its first item done), while the model holds its reply.
        await until(driver, 'the prompt taken by Codex', async () =>
          (await detailOf(driver, id)).timeline.some((r) => r.kind === 'item/completed'))
        await h.getByTestId('threads-interrupt').click()
        await until(driver, 'the thread interrupted', async () => (await detailOf(driver, id)).thread.status === 'interrupted')
        await driver.until('the screen shows it', async () => (await h.evaluate(threadChecks.figure, 'status')) === 'interrupted',
          { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.equal((await h.getByTestId('threads-composer-heading').textContent()).trim(), 'Composer')
        assert.ok((await detailOf(driver, id)).thread.codexThreadId, 'the Codex thread of the first turn is kept')
        assert.equal(await h.getByTestId('threads-fork').getAttribute('disabled'), null, 'fork offered')
        assert.equal(await h.getByTestId('threads-compact').getAttribute('disabled'), null, 'compaction offered')
        await shootBoth(driver, h, 'threads-interrupted')

        await h.getByTestId('threads-compact').click()
        await until(driver, 'the compaction done', async () => {
          const d = await detailOf(driver, id)
          return d.turns.length === 2 && d.thread.status !== 'running'
        })
        assert.equal((await detailOf(driver, id)).thread.status, 'idle')
        await threadChecks.settled(h, 1, RUN_MS)

        const before = modelRequests(fixture).length
        await threadChecks.send(h, 'Which word was it?')
        await until(driver, 'the message answered', async () => {
          const d = await detailOf(driver, id)
          return d.turns.length === 3 && d.thread.status !== 'running'
        })
        const asked = modelRequests(fixture).slice(before)
        assert.ok(asked.length > 0 && asked.at(-1).earlierMarked >= 1, `the model got the first prompt back: ${JSON.stringify(asked.at(-1))}`)

        const forkTitle = 'Window interrupt fork'
        await h.getByTestId('threads-fork-title').fill(forkTitle)
        await h.getByTestId('threads-fork').click()
        await driver.until('the fork selected', async () =>
          (await h.getByTestId('threads-detail-title').textContent()).trim() === forkTitle, { timeoutMs: RUN_MS, intervalMs: 300 })
        await shootBoth(driver, h, 'threads-interrupted-continued-fork')
      } finally {
        await undo()
      }
    },
  },
  {
    name: 'a running thread blocks no account switch and counts as no running Codex of the user',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture)
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        await threadChecks.selectProject(h, project.displayName)
        const id = await threadChecks.createWithPrompt(h, 'Window running', 'Keep at it. MOCK_STALLED')
        let ours = []
        await until(driver, 'the thread\'s app-server running', async () => (ours = childrenOfHomes(fixture.home)).length > 0)
        await call(driver, 'get_dashboard_snapshot')
        const accounts = await call(driver, 'get_codex_accounts_snapshot')
        const held = accounts.blockingProcesses.filter((p) => ours.includes(p.pid))
        assert.deepEqual(held, [], 'the application\'s own Codex holds back no switch')
        await h.open('/accounts')
        await h.screenshot('threads-running-accounts-1400x920')
        await threadChecks.selectProject(h, project.displayName)
        await h.getByTestId(`threads-item-${id}`).click()
        await h.getByTestId('threads-interrupt').click()
        await until(driver, 'the thread interrupted', async () => (await detailOf(driver, id)).thread.status === 'interrupted')
      } finally {
        await undo()
      }
    },
  },
  {
    name: 'a turn without the Codex CLI shows why on the thread and gives the message back to the composer',
    async run(ctx) {
      const { driver, fixture, outDir } = ctx
      const skip = skipWithout(fixture)
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        // No CODEX_BIN, and no codex on PATH.
        await ctx.restart({ env: { CODEX_BIN: undefined, PATH: `${fixture.bin}:/usr/bin:/bin` } })
        await threadChecks.selectProject(h, project.displayName)
        const id = await threadChecks.createWithPrompt(h, 'Window without Codex', '')
        await h.getByTestId('threads-composer-text').fill('Please fix the build.')
        await h.getByTestId('threads-composer-submit').click()
        const why = 'codex binary was not found on PATH; install Codex CLI or set CODEX_BIN'
        await until(driver, 'the turn failed', async () => (await detailOf(driver, id)).thread.status === 'failed', WAIT_MS)
        assert.equal((await detailOf(driver, id)).thread.lastError, why)
        await h.getByTestId('threads-failure').waitFor()
        assert.equal((await h.getByTestId('threads-failure-reason').textContent()).trim(), why)
        await driver.until('the message back in the composer', async () =>
          (await h.getByTestId('threads-composer-text').inputValue()) === 'Please fix the build.', { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.ok((await entries(h)).includes(`error: ${why}`), 'the reason in the conversation')
        await shootBoth(driver, h, 'threads-failed')
      } finally {
        await ctx.restart()
        await undo()
      }
    },
  },
  {
    name: 'an imported conversation continued here stays continued after a capture of the user\'s Codex home',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture, ['import_project_thread', 'sync_codex_capture'])
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        // The user's own conversation in the fixture repository, written by the real CLI.
        const id = await userConversation(fixture, 'What does this repository hold?')
        await threadChecks.selectProject(h, project.displayName)
        await h.getByTestId(`threads-external-${id}-use`).click()
        await h.getByTestId('threads-import-submit').click()
        await driver.until('the import selected', async () =>
          (await h.getByTestId('threads-detail-title').textContent()).trim() === 'What does this repository hold?', { timeoutMs: RUN_MS, intervalMs: 300 })
        const thread = (await call(driver, 'list_project_threads', { projectId: project.id, includeArchived: true }))
          .find((t) => t.codexThreadId === id)
        assert.ok(thread, 'the imported thread')
        // The conversation reads as it went before it goes on here.
        const imported = await detailOf(driver, thread.id)
        assert.deepEqual(imported.turns.map((t) => t.inputText), ['What does this repository hold?'])
        assert.ok(imported.timeline.some((r) => r.sourceType === 'item'), 'what was answered in it imported')
        await driver.until('the imported turn on the screen', async () =>
          (await entries(h)).some((e) => e.startsWith('prompt') && e.includes('What does this repository hold?')), { timeoutMs: WAIT_MS, intervalMs: 300 })
        await shootBoth(driver, h, 'threads-import-history')
        await threadChecks.send(h, 'Continued in Quorvane.')
        await until(driver, 'the continued turn done', async () => {
          const d = await detailOf(driver, thread.id)
          return d.turns.length === 2 && d.thread.status !== 'running'
        })
        assert.equal((await detailOf(driver, thread.id)).thread.status, 'idle')
        await shootBoth(driver, h, 'threads-import-continued')

        await call(driver, 'sync_codex_capture')
        const messages = await call(driver, 'get_session_conversation_messages', { sessionId: id })
        assert.ok(JSON.stringify(messages).includes('Continued in Quorvane.'), 'the continued turn in the stored session')
        await open(driver, `/sessions/${encodeURIComponent(id)}`, 'session-detail-title')
        await h.screenshot('threads-import-continued-session-1400x920')
      } finally {
        await undo()
      }
    },
  },
]
