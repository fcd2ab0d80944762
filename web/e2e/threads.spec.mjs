// The Threads screen.
//
// `threadChecks` take a page handle (open, getByTestId, locator, evaluate, screenshot) so the real
// window can run the same steps against the real Codex CLI; `checks` run them in headless Chromium
// on the preview data, show every state of the screen and measure the live timeline.
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { chromiumHandle, expect, settle, until, WAIT_MS } from './support/preview-page.mjs'

const text = async (locator) => ((await locator.textContent()) ?? '').trim()


const figure = (key) => document.querySelector(`[data-testid="threads-figure-${key}"] [data-testid="threads-figure-value"]`)?.textContent.trim() ?? null
const rowTitles = () => [...document.querySelectorAll('[data-testid="threads-timeline"] [data-testid="threads-row-title"]')].map((e) => e.textContent.trim())
// The conversation's entries in view: "type: text" for each.
const entries = () => [...document.querySelectorAll('[data-testid="threads-timeline"] [data-entry-type]')]
  .map((e) => `${e.dataset.entryType}: ${(e.querySelector('[data-testid="threads-entry-text"]')?.textContent ?? '').trim()}`)

export const threadChecks = {
  figure,
  rowTitles,
  entries,

  /** Turns "Show events" on or off. */
  async showEvents(h, on) {
    await until(h, `show events ${on ? 'on' : 'off'}`, (want) => {
      const box = document.querySelector('[data-testid="threads-show-events"]')
      if (!box) return false
      const checked = box.dataset.state === 'checked'
      if (checked !== want) box.click()
      return (box.dataset.state === 'checked') === want
    }, on)
  },

  /** Selects the project shown under `name` on the Threads screen. */
  async selectProject(h, name) {
    await h.open('/threads')
    await h.getByTestId('threads-projects-card').waitFor()
    await until(h, `the project ${name}`, (n) => {
      const b = [...document.querySelectorAll('[data-testid^="threads-project-"]')].find((e) => e.querySelector('span')?.textContent.trim() === n)
      if (!b) return false
      if (b.dataset.selected !== 'true') b.click()
      return b.dataset.selected === 'true' && !!document.querySelector('[data-testid="threads-new-card"]')
    }, name)
  },

  /**
   * Starts a thread with a title and a first prompt on the selected project; waits until it is
   * selected with its prompt in the timeline and the form emptied. Returns the thread's id.
   */
  async createWithPrompt(h, title, prompt) {
    await h.getByTestId('threads-new-title').fill(title)
    await h.getByTestId('threads-new-prompt').fill(prompt)
    await h.getByTestId('threads-new-submit').click()
    await until(h, 'the new thread selected', (t) => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === t &&
      document.querySelector('[data-testid="threads-new-title"]').value === '', title)
    return h.evaluate(() => document.querySelector('[data-testid^="threads-item-"][data-selected="true"]')?.dataset.testid.replace(/^threads-item-/, ''))
  },

  /** Waits until the selected thread is idle with at least `rows` timeline rows; returns their number. */
  async settled(h, rows, timeoutMs = WAIT_MS) {
    return until(h, `an idle thread with ${rows} rows`, (n) => {
      const value = (k) => document.querySelector(`[data-testid="threads-figure-${k}"] [data-testid="threads-figure-value"]`)?.textContent.trim()
      return value('status') === 'idle' && Number(value('items')) >= n ? Number(value('items')) : false
    }, rows, timeoutMs)
  },

  /** Sends `message` from the composer and waits until the composer is empty again. */
  async send(h, message) {
    await h.getByTestId('threads-composer-text').fill(message)
    await h.getByTestId('threads-composer-submit').click()
    await until(h, 'the composer cleared', () => document.querySelector('[data-testid="threads-composer-text"]')?.value === '')
  },
}


async function fresh(page, baseUrl, init) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  if (init) await page.addInitScript(init)
  await page.goto(`${baseUrl}/threads`)
  await page.getByTestId('threads-list-card').waitFor()
}

const SIZES = [
  [1400, 920],
  [1100, 780],
]
async function shootBoth(page, outDir, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    await page.getByTestId('desktop-main-body').evaluate((el) => { el.scrollTop = 0 })
    await settle(page)
    await page.screenshot({ path: path.join(outDir, `${name}-${width}x${height}.png`) })
  }
}

const errorToasts = (page) => page.evaluate(() => [...document.querySelectorAll('[data-testid^="app-toast-"]')].map((e) => e.textContent.trim()))

// A fixture init script: the seeded project with threads of every kind (as the page's fixtures
// receive them). Runs inside the page, so it builds its records itself.
function threadsFixture({ bigRows = 0, exposeEvents = false } = {}) {
  return `(() => {
    const P = 'fixture-project-quorvane', root = '/home/dev/code/quorvane', now = '2026-04-20T10:00:00.000Z'
    const thread = (id, patch) => Object.assign({ id, workspaceId: 'local', projectId: P, projectName: 'quorvane', worktreeId: null,
      worktreeName: null, accountId: 'current-live-auth', codexThreadId: id + '-codex', title: id, status: 'idle', repoTargetMode: 'project',
      cwd: root, codexHomePath: '/tmp/h', model: 'gpt-5.4', modelProvider: 'openai', approvalPolicy: 'never', sandboxMode: 'workspace-write',
      webSearchMode: 'auto', reasoningEffort: 'medium', sourceKind: 'hosted', isImported: false, isArchived: false, createdAt: now,
      updatedAt: now, lastTurnStartedAt: null, lastTurnCompletedAt: null, lastError: null, turnCount: 1, itemCount: 0, preview: null }, patch)
    const row = (id, i, kind, patch) => Object.assign({ id, sourceType: 'item', turnIndex: 0, sequence: i, kind, title: kind,
      subtitle: null, text: null, payload: {}, createdAt: now }, patch)
    const markup = '<img src=x onerror="window.__injected=1"><b>bold</b>'
    const rows = [
      row('u0', 0, 'user_message', { title: 'You', text: 'Check the build' }),
      row('c1', 1, 'commandExecution', { title: 'Command', payload: { command: 'git status --short', aggregatedOutput: ' M src/a.ts\\n' } }),
      row('r2', 2, 'reasoning', { title: 'Reasoning', payload: { summary: ['First thought', 'Second thought'] } }),
      row('a3', 3, 'agentMessage', { title: 'Codex', text: 'row text', payload: { text: markup } }),
      row('big4', 4, 'agentMessage', { title: 'Large output', text: 'x'.repeat(1 << 20), payload: { raw: 'y'.repeat(1 << 20) } }),
      row('e5', 5, 'thread.approval.requested', { sourceType: 'event', turnIndex: null, title: 'Permissions approval', subtitle: 'Waiting', text: 'Asked for network' }),
    ]
    const turn = { turnIndex: 0, turnId: 'turn-0', status: 'running', inputText: 'Check the build', startedAt: now, completedAt: null, usageJson: null, errorText: null }
    const approval = { id: 'perm-1', threadId: 'live', turnIndex: 0, turnId: 'turn-0', itemId: 'item-9', approvalKind: 'permissions',
      reason: 'Needs the network for npm', command: null, cwd: root + '/web', availableDecisions: ['accept', 'decline'],
      permissions: { network: { enabled: true } }, grantRoot: root, payload: {}, requestedAt: now }
    const threads = [
      thread('live', { title: 'Live run', status: 'running', updatedAt: '2026-04-20T12:00:00.000Z', itemCount: rows.length }),
      thread('untitled', { title: null, preview: null, codexThreadId: null, turnCount: 0, updatedAt: '2026-04-20T11:00:00.000Z' }),
      thread('old', { title: 'Archived work', isArchived: true, updatedAt: '2026-04-19T11:00:00.000Z' }),
    ]
    const detail = (t, patch) => Object.assign({ thread: t, defaults: null, turns: [], timeline: [], importRecord: null, pendingApprovals: [] }, patch)
    const details = {
      live: detail(threads[0], { turns: [turn], timeline: rows, pendingApprovals: [approval] }),
      untitled: detail(threads[1]),
      old: detail(threads[2]),
    }
    if (${bigRows} > 0) {
      const many = []
      for (let i = 0; i < ${bigRows}; i++) many.push(row('m' + i, i, i % 3 ? 'agentMessage' : 'commandExecution', {
        title: 'Row ' + i, turnIndex: Math.floor(i / 25), text: 'Timeline row ' + i + ' of a long thread',
        payload: i % 3 ? { text: 'Timeline row ' + i } : { command: 'echo ' + i, aggregatedOutput: String(i) } }))
      const t = thread('long', { title: 'Long thread', updatedAt: '2026-04-21T00:00:00.000Z', itemCount: many.length, turnCount: many.length / 25 })
      threads.unshift(t)
      details.long = detail(t, { timeline: many })
    }
    window.__QUORVANE_BROWSER_FIXTURES__ = { projectThreads: { threads, details, exposeEvents: ${exposeEvents} } }
  })()`
}

export const checks = [
  {
    name: 'threads: no managed project leaves the empty cards and the hint',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl, `window.__QUORVANE_BROWSER_FIXTURES__ = { projectManager: { projects: [], worktrees: [] } }`)
      await page.getByTestId('threads-no-selection').waitFor()
      expect((await text(page.getByTestId('threads-list-count'))) === '0 threads', 'plural count of zero')
      expect((await text(page.getByTestId('threads-no-selection'))) === 'Select or create a project thread to view its timeline.', 'the hint')
      for (const id of ['threads-new-card', 'threads-defaults-card', 'threads-import-card']) {
        expect((await page.getByTestId(id).count()) === 0, `${id} hidden without a project`)
      }
      expect((await page.locator('[data-testid^="threads-project-"]').count()) === 0, 'no project buttons')
      await shootBoth(page, outDir, 'threads-empty')
    },
  },
  {
    name: 'threads: a live run awaiting a permissions approval, its rows as text, the list and its filters',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl, threadsFixture())
      await page.getByTestId('threads-approvals').waitFor()
      expect((await text(page.getByTestId('threads-list-count'))) === '2 threads', 'archived hidden from the count')
      const titles = await page.getByTestId('threads-item-title').allTextContents()
      expect(JSON.stringify(titles) === '["Live run","Untitled thread"]', `list ${titles}`)
      expect((await text(page.getByTestId('threads-item-live'))).includes('running'), 'the raw status word')

      // Only the offered decisions, with what the request asks for.
      const buttons = await page.locator('[data-testid^="threads-approval-perm-1-"]').allTextContents()
      expect(JSON.stringify(buttons.map((b) => b.trim())) === '["Accept","Decline"]', `decisions ${buttons}`)
      expect((await text(page.getByTestId('threads-approval-root'))) === '/home/dev/code/quorvane', 'the grant root')
      expect((await text(page.getByTestId('threads-approval-cwd'))) === '/home/dev/code/quorvane/web', 'the working directory')
      expect((await text(page.getByTestId('threads-approval-permissions'))).includes('"network"'), 'the permissions')

      // Running with an approval pending: steer mode, its button held back; fork and compact too.
      expect((await text(page.getByTestId('threads-composer-heading'))) === 'Steer active turn', 'steer mode')
      await page.getByTestId('threads-composer-text').fill('more input')
      expect(await page.getByTestId('threads-composer-submit').isDisabled(), 'no steer while an approval waits')
      expect(await page.getByTestId('threads-fork').isDisabled() && await page.getByTestId('threads-compact').isDisabled(), 'no fork or compact while running')
      expect(!(await page.getByTestId('threads-interrupt').isDisabled()), 'interrupt while running')

      // The conversation: the turn's prompt, then what Codex thought, ran and said; markup as text.
      await page.getByTestId('threads-entry-turn-0').waitFor({ state: 'attached' })
      expect((await text(page.getByTestId('threads-entry-turn-0').getByTestId('threads-entry-text'))) === 'Check the build', 'the prompt')
      expect((await text(page.getByTestId('threads-entry-c1').getByTestId('threads-entry-command'))) === 'git status --short', 'the command')
      expect((await text(page.getByTestId('threads-entry-r2').getByTestId('threads-entry-text'))) === 'First thought\nSecond thought', 'the reasoning')
      await page.getByTestId('threads-entry-a3').scrollIntoViewIfNeeded()
      expect((await text(page.getByTestId('threads-entry-a3').getByTestId('threads-entry-text'))).startsWith('<img src=x'), 'markup shown as text')
      expect((await page.getByTestId('threads-entry-a3').locator('img, b').count()) === 0, 'no element made from the text')
      expect((await page.getByTestId('threads-entry-e5').count()) === 0, 'an event of no conversation is left to "Show events"')
      await shootBoth(page, outDir, 'threads-conversation')

      // Every stored row behind "Show events": turn numbers from 1, the command box, output, the
      // reasoning summary, markup as text.
      await threadChecks.showEvents(page, true)
      await page.getByTestId('threads-row-u0').waitFor({ state: 'attached' })
      const scroller = page.getByTestId('threads-timeline')
      await scroller.evaluate((el) => { el.scrollTop = 0 })
      await page.getByTestId('threads-row-c1').waitFor()
      expect((await text(page.getByTestId('threads-row-c1').getByTestId('threads-row-kind'))) === 'commandExecution · Turn 1', 'kind and turn')
      expect((await text(page.getByTestId('threads-row-c1').getByTestId('threads-row-command'))).endsWith('git status --short'), 'command box')
      expect((await text(page.getByTestId('threads-row-r2').getByTestId('threads-row-body'))) === 'First thought\nSecond thought', 'reasoning summary')
      await page.getByTestId('threads-row-a3').scrollIntoViewIfNeeded()
      expect((await text(page.getByTestId('threads-row-a3').getByTestId('threads-row-body'))).startsWith('<img src=x'), 'markup shown as text')
      expect((await page.getByTestId('threads-row-a3').locator('img, b').count()) === 0, 'no element made from the text')
      await page.getByTestId('threads-row-a3').getByTestId('threads-row-raw').locator('summary').click()
      expect((await text(page.getByTestId('threads-row-a3').locator('[data-slot="vezi-code-block"]'))).includes('"text": "<img'), 'raw payload as indented JSON')
      await page.getByTestId('threads-row-big4').scrollIntoViewIfNeeded()
      expect((await page.getByTestId('threads-row-big4').getByTestId('threads-row-body').evaluate((e) => e.textContent.length)) === 1 << 20, 'the 1 MB text in full')
      expect(await page.evaluate(() => window.__injected === undefined), 'nothing from a payload ran')
      await scroller.evaluate((el) => { el.scrollTop = el.scrollHeight })
      await shootBoth(page, outDir, 'threads-approval')
      await threadChecks.showEvents(page, false)

      // The box fetches nothing: an archived thread shows once a list was read with it ticked.
      await page.getByTestId('threads-show-archived').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-show-archived"]')?.dataset.state === 'checked')
      expect((await page.getByTestId('threads-item-old').count()) === 0, 'not loaded, not shown')
      await page.getByTestId('threads-project-fixture-project-quorvane').click()
      await page.getByTestId('threads-item-old').waitFor()
      expect((await text(page.getByTestId('threads-list-count'))) === '3 threads', 'archived counted')
      await page.getByTestId('threads-show-archived').click()
      await page.getByTestId('threads-item-old').waitFor({ state: 'detached' })

      // A thread with no title or Codex id yet: send mode; fork and compact wait for the id.
      await page.getByTestId('threads-item-untitled').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === 'Untitled thread')
      expect((await text(page.getByTestId('threads-composer-heading'))) === 'Composer', 'send mode')
      expect(await page.getByTestId('threads-composer-text').inputValue() === '', 'the composer emptied for another thread')
      expect(await page.getByTestId('threads-fork').isDisabled() && await page.getByTestId('threads-compact').isDisabled(), 'no fork or compact without a Codex id')
      expect(await page.getByTestId('threads-interrupt').isDisabled(), 'no interrupt while idle')

      // Interrupting the live run ends its approval wait too.
      await page.getByTestId('threads-item-live').click()
      await page.getByTestId('threads-approvals').waitFor()
      await page.getByTestId('threads-interrupt').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-figure-status"] [data-testid="threads-figure-value"]')?.textContent.trim() === 'interrupted')
      await page.getByTestId('threads-approvals').waitFor({ state: 'detached' })
      expect((await text(page.getByTestId('threads-composer-heading'))) === 'Composer', 'send mode after the interrupt')
      expect((await errorToasts(page)).length === 0, `no toast: ${await errorToasts(page)}`)
    },
  },
  {
    name: 'threads: start with a prompt, follow up, answer an approval, rename, fork, compact, archive, import, save defaults',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      const h = chromiumHandle(page, baseUrl, outDir)
      await threadChecks.selectProject(h, 'quorvane')
      expect((await text(page.getByTestId('threads-new-card'))).includes('Defaults: gpt-5.4 · workspace-write'), 'the defaults line')

      // The worktree target: the seeded worktree is offered after the project root.
      await page.getByTestId('threads-new-target').click()
      const options = await page.getByRole('option').allTextContents()
      expect(JSON.stringify(options.map((o) => o.trim())) === '["Use project root","threads-feature · threads-feature"]', `targets ${options}`)
      await page.getByRole('option', { name: 'threads-feature · threads-feature' }).click()

      const id = await threadChecks.createWithPrompt(h, 'Refactor', 'Tidy the launcher')
      expect((await text(page.getByTestId('threads-item-' + id))).includes('quorvane · threads-feature'), 'the worktree in the list entry')
      await threadChecks.settled(h, 2)
      const first = await page.evaluate(entries)
      expect(JSON.stringify(first) === '["prompt: Tidy the launcher","agent: Fixture thread completed the first turn and persisted it for resume."]', `the first turn in the conversation: ${first}`)
      await shootBoth(page, outDir, 'threads-created')

      await threadChecks.send(h, 'And the tests')
      await threadChecks.settled(h, 4)
      expect((await page.evaluate(figure, 'turns')) === '2', 'two turns')

      await threadChecks.send(h, 'This needs approval')
      await page.getByTestId('threads-approvals').waitFor()
      expect(await page.getByTestId('threads-composer-submit').isDisabled(), 'the composer waits for the approval')
      await page.locator('[data-testid$="-acceptForSession"]').click()
      await page.getByTestId('threads-approvals').waitFor({ state: 'detached' })
      await threadChecks.settled(h, 6)

      await page.getByTestId('threads-rename-title').fill('  Launcher refactor  ')
      await page.getByTestId('threads-rename').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === 'Launcher refactor')

      await page.getByTestId('threads-fork').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === 'Launcher refactor fork')
      await page.waitForFunction(() => [...document.querySelectorAll('[data-entry-type="notice"]')].some((e) => e.textContent.includes('Forked from')))

      await page.getByTestId('threads-compact').click()
      await page.waitForFunction(() => [...document.querySelectorAll('[data-entry-type="notice"]')].some((e) => e.textContent.trim() === 'History compacted'))
      await threadChecks.settled(h, 1)

      // Archiving hides the thread from the list; its detail stays with "Unarchive".
      const forkId = await page.evaluate(() => document.querySelector('[data-testid^="threads-item-"][data-selected="true"]').dataset.testid.replace('threads-item-', ''))
      await page.getByTestId('threads-archive').click()
      await page.getByTestId('threads-item-' + forkId).waitFor({ state: 'detached' })
      expect((await text(page.getByTestId('threads-archive'))) === 'Unarchive', 'unarchive offered')
      await page.getByTestId('threads-archive').click()
      await page.getByTestId('threads-item-' + forkId).waitFor()

      // A refused import keeps the id typed; "Use id" fills it and the import is selected.
      await page.getByTestId('threads-import-id').fill('missing-id')
      await page.getByTestId('threads-import-submit').click()
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid^="app-toast-"]')].some((e) => e.textContent.includes('External project thread not found: missing-id')))
      expect((await page.getByTestId('threads-import-id').inputValue()) === 'missing-id', 'the id is kept after a refusal')
      await page.getByTestId('threads-external-fixture-project-quorvane-external-1-use').click()
      await page.getByTestId('threads-import-submit').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === 'Imported Codex thread')
      expect((await page.evaluate(figure, 'source')) === 'imported', 'imported source')
      expect((await page.getByTestId('threads-import-id').inputValue()) === '', 'the input cleared')

      // Defaults saved with an empty model go back as none: the new-thread line says so.
      await page.getByTestId('threads-defaults-model').fill('  ')
      // The closed settings are chosen from what Codex takes, each under its label.
      for (const label of ['Approval policy', 'Sandbox mode', 'Web search mode', 'Model', 'Reasoning effort', 'Instructions'])
        expect(await page.getByLabel(label, { exact: true }).count() === 1, `one field labelled ${label}`)
      await page.getByTestId('threads-defaults-sandbox').click()
      const offered = await page.getByRole('option').allTextContents()
      expect(JSON.stringify(offered) === '["read-only","workspace-write","danger-full-access: no sandbox"]', `sandbox choices ${offered}`)
      await page.getByTestId('threads-defaults-sandbox-read-only').click()
      await page.getByTestId('threads-defaults-save').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-new-card"]')?.textContent.includes('Defaults: default model · read-only'))
      expect((await page.getByTestId('threads-defaults-model').inputValue()) === '', 'the form takes the saved values')
      await shootBoth(page, outDir, 'threads-overview')
    },
  },
  {
    name: 'threads: 50,000 timeline rows scroll with few rows drawn; 1,000 events a second append (figures written to the output directory)',
    async run({ page, baseUrl, outDir }) {
      await page.setViewportSize({ width: 1400, height: 920 })
      await fresh(page, baseUrl, threadsFixture({ bigRows: 50000, exposeEvents: true }))
      await page.waitForFunction(() => document.querySelector('[data-testid="threads-detail-title"]')?.textContent.trim() === 'Long thread', null, { timeout: 60_000 })
      // The conversation of the long thread is drawn as lazily as its rows.
      await page.getByTestId('threads-entry-m49999').waitFor({ timeout: 60_000 })
      const conversationRows = await page.evaluate(() => document.querySelectorAll('[data-testid="threads-timeline"] [data-thread-row]').length)
      expect(conversationRows <= 30, `conversation entries in the document: ${conversationRows}`)
      await threadChecks.showEvents(page, true)
      await page.getByTestId('threads-row-m49999').waitFor({ timeout: 60_000 })
      const scroll = await page.getByTestId('threads-timeline').evaluate((el) => new Promise((resolve) => {
        const longTasks = []
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)))
        observer.observe({ type: 'longtask' })
        let maxRows = 0
        let blank = 0
        let step = 0
        const positions = []
        for (let i = 0; i < 150; i++) positions.push(-900)
        for (let i = 0; i < 150; i++) positions.push(Math.floor(((i * 7919) % 1000) / 1000 * el.scrollHeight) - el.scrollTop)
        const tick = () => {
          const rows = el.querySelectorAll('[data-thread-row]')
          maxRows = Math.max(maxRows, rows.length)
          if (![...rows].some((r) => { const b = r.getBoundingClientRect(); const box = el.getBoundingClientRect(); return b.bottom > box.top && b.top < box.bottom })) blank++
          if (step >= positions.length) {
            setTimeout(() => { observer.disconnect(); resolve({ steps: step, maxRows, blank, longTasks }) }, 100)
            return
          }
          const delta = step < 150 ? positions[step] : Math.floor(((step * 7919) % 1000) / 1000 * el.scrollHeight) - el.scrollTop
          step++
          el.scrollTop += delta
          requestAnimationFrame(() => requestAnimationFrame(tick))
        }
        requestAnimationFrame(tick)
      }))
      expect(scroll.maxRows <= 30, `rows in the document: ${scroll.maxRows}`)
      expect(scroll.blank === 0, `steps with no row on screen: ${scroll.blank}`)

      // Rows drawn before an event keep their elements; 1,000 events a second for 3 s.
      await page.getByTestId('threads-item-live').click()
      await page.getByTestId('threads-approvals').waitFor()
      const live = await page.evaluate(() => new Promise((resolve) => {
        const emit = window.__QUORVANE_PREVIEW_THREAD_EVENT__
        const box = document.querySelector('[data-testid="threads-timeline"]')
        const before = new Map([...box.querySelectorAll('[data-thread-row]')].map((e) => [e.dataset.testid, e]))
        let n = 0
        const event = () => ({ threadId: 'live', turnIndex: 0, eventType: 'item/completed', approvalRequest: null, resolvedApprovalId: null,
          status: 'running', error: null, emittedAt: new Date().toISOString(),
          row: { id: 'ev' + n, sourceType: 'event', turnIndex: 0, sequence: 1000 + n, kind: 'agentMessage', title: 'Event ' + n++,
            subtitle: null, text: 'streamed', payload: { text: 'streamed' }, createdAt: new Date().toISOString() } })
        emit(event())
        requestAnimationFrame(() => setTimeout(() => {
          const kept = [...box.querySelectorAll('[data-thread-row]')].filter((e) => before.has(e.dataset.testid))
          const same = kept.every((e) => before.get(e.dataset.testid) === e)
          const longTasks = []
          const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)))
          observer.observe({ type: 'longtask' })
          let maxLag = 0
          let last = performance.now()
          const lagProbe = setInterval(() => { const t = performance.now(); maxLag = Math.max(maxLag, t - last - 10); last = t }, 10)
          let maxRows = 0
          const t0 = performance.now()
          const feed = setInterval(() => {
            const due = Math.min(3000, Math.floor((performance.now() - t0))) - (n - 1)
            for (let i = 0; i < due; i++) emit(event())
            maxRows = Math.max(maxRows, box.querySelectorAll('[data-thread-row]').length)
            if (n - 1 >= 3000) {
              clearInterval(feed)
              requestAnimationFrame(() => setTimeout(() => {
                clearInterval(lagProbe)
                observer.disconnect()
                const items = document.querySelector('[data-testid="threads-figure-items"] [data-testid="threads-figure-value"]').textContent.trim()
                resolve({ kept: kept.length, same, events: n, ms: Math.round(performance.now() - t0), maxLagMs: Math.round(maxLag), longTasks, maxRows, items,
                  lastShown: !!box.querySelector('[data-testid="threads-row-ev' + (n - 1) + '"]') })
              }, 50))
            }
          }, 10)
        }, 0))
      }))
      expect(live.same && live.kept > 0, `rows drawn before the event kept their elements (${live.kept} kept)`)
      expect(live.items === String(6 + live.events), `every event appended once: ${live.items} items after ${live.events}`)
      expect(live.lastShown, 'the newest row is shown')
      expect(live.maxRows <= 30, `rows in the document while streaming: ${live.maxRows}`)
      const figures = {
        rows: 50000,
        scrollSteps: scroll.steps,
        scrollMaxRowsInDocument: scroll.maxRows,
        scrollLongTasksOver50ms: scroll.longTasks.filter((d) => d > 50).length,
        scrollLongestTaskMs: Math.round(Math.max(0, ...scroll.longTasks)),
        streamedEvents: live.events,
        streamedMs: live.ms,
        streamMaxTimerLagMs: live.maxLagMs,
        streamLongTasksOver50ms: live.longTasks.filter((d) => d > 50).length,
        streamLongestTaskMs: Math.round(Math.max(0, ...live.longTasks)),
        streamMaxRowsInDocument: live.maxRows,
      }
      await writeFile(path.join(outDir, 'threads-timeline-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`        threads timeline: ${JSON.stringify(figures)}`)
    },
  },
]
