// Project threads in the real window, on the real Codex CLI run offline against the mock model
// (window_e2e.mjs starts both and hands the application CODEX_BIN): the fixture repository's thread
// defaults are saved from the screen, a thread started with a prompt grows its timeline live, a
// second message continues it, and no toast reports a thread command. Answering an approval and
// interrupting a turn need commands this build may not answer yet; those checks say so and skip.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { okValue } from '../envelope.mjs'
import { WAIT_MS, windowHandle } from '../page-handle.mjs'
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

/** Saves the thread defaults from the screen and waits until the native side holds them. */
async function saveDefaults(driver, h, projectId, { sandbox, approval }) {
  await h.getByTestId('threads-defaults-sandbox').fill(sandbox)
  await h.getByTestId('threads-defaults-approval').fill(approval)
  await h.getByTestId('threads-defaults-save').click()
  await driver.until('the defaults stored natively', async () => {
    const d = await call(driver, 'get_project_thread_defaults', { projectId })
    return d.sandboxMode === sandbox && d.approvalPolicy === approval
  }, { timeoutMs: WAIT_MS, intervalMs: 300 })
}

const items = (h) => h.evaluate(threadChecks.figure, 'items').then(Number)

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

        for (const [width, height] of [[1400, 920], [1100, 780]]) {
          await driver.setWindowSize(width, height)
          await driver.execute(`document.querySelector('[data-testid="desktop-main-body"]').scrollTop = 0`)
          await h.screenshot(`threads-${width}x${height}`)
        }
        await driver.setWindowSize(1400, 920)
        assert.deepEqual(await threadToasts(driver, earlier), [], 'no error toast from the thread commands')
      } finally {
        await undo()
      }
    },
  },
  {
    name: 'an approval the Codex CLI asks for is answered from the screen with one of its offered decisions',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture, ['respond_project_thread_approval'])
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        await threadChecks.selectProject(h, project.displayName)
        await saveDefaults(driver, h, project.id, { sandbox: 'read-only', approval: 'untrusted' })
        const id = await threadChecks.createWithPrompt(h, 'Window approval', 'Run the command.')
        await h.locator('[data-testid="threads-approvals"]').waitFor({ timeout: RUN_MS })
        const offered = await driver.execute(
          `return [...document.querySelectorAll('[data-testid="threads-approvals"] button')].map((b) => b.dataset.testid)`)
        const pending = (await call(driver, 'get_project_thread_detail', { threadId: id })).pendingApprovals[0]
        assert.deepEqual(offered, pending.availableDecisions.map((d) => `threads-approval-${pending.id}-${d}`), 'only the offered decisions')
        await h.screenshot('threads-approval')
        await h.getByTestId(`threads-approval-${pending.id}-${pending.availableDecisions[0]}`).click()
        await h.locator('[data-testid="threads-approvals"]').waitFor({ state: 'detached', timeout: RUN_MS })
        await driver.until('the turn ended', async () =>
          (await call(driver, 'get_project_thread_detail', { threadId: id })).thread.status !== 'running', { timeoutMs: RUN_MS, intervalMs: 500 })
      } finally {
        await saveDefaults(driver, h, project.id, { sandbox: 'danger-full-access', approval: 'never' }).catch(() => {})
        await undo()
      }
    },
  },
  {
    name: 'a running turn is interrupted from the screen',
    async run({ driver, fixture, outDir }) {
      const skip = skipWithout(fixture, ['interrupt_project_thread'])
      if (skip) return console.log(`        skipped: ${skip}`)
      const h = windowHandle(driver, outDir)
      const { project, undo } = await prepare(driver, fixture)
      try {
        await threadChecks.selectProject(h, project.displayName)
        const id = await threadChecks.createWithPrompt(h, 'Window interrupt', 'Take your time.')
        // The press lands while Codex is still starting: the turn is running from the create on.
        await h.getByTestId('threads-interrupt').click()
        await driver.until('the thread interrupted', async () =>
          (await call(driver, 'get_project_thread_detail', { threadId: id })).thread.status === 'interrupted', { timeoutMs: RUN_MS, intervalMs: 500 })
        await driver.until('the screen shows it', async () => (await h.evaluate(threadChecks.figure, 'status')) === 'interrupted',
          { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.equal((await h.getByTestId('threads-composer-heading').textContent()).trim(), 'Composer')
      } finally {
        await undo()
      }
    },
  },
]
