// The dashboard, sessions and settings screens.
//
// `screenChecks` hold the assertions that hold on any data, so the same functions
// can run against the application window: each takes a handle with the small
// part of the page API they use (open(path), getByTestId(id), locator(css),
// evaluate(fn, arg), screenshot(name)); the locators need click, fill,
// textContent, getAttribute, inputValue, count, waitFor and first.
// `checks` run them in headless Chromium on the preview data, plus what only the
// fixtures make checkable, and measure the list on 10,000 sessions.
import { writeFile } from 'node:fs/promises'
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}
const text = async (locator) => ((await locator.textContent()) ?? '').trim()
const rowsSelector = '[data-testid^="users-table-row-"]'
const WAIT_MS = 60_000

/** The ids of the session rows in the document, in order. */
const rowIds = (h) =>
  h.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => e.dataset.testid.replace('users-table-row-', '')), rowsSelector)

/**
 * Runs `probe(arg)` in the page until it returns a truthy value, which is returned; a frame
 * passes between tries. Fails naming `what` after WAIT_MS.
 */
async function until(h, what, probe, arg = null) {
  const deadline = Date.now() + WAIT_MS
  let last
  for (;;) {
    last = await h.evaluate(probe, arg)
    if (last && !last.thrown) return last
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last?.thrown ? `: ${last.thrown}` : ''}`)
    await h.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))))
  }
}

/** Waits until the attribute of the element matching `selector` passes `test` (run here). */
async function untilAttribute(h, selector, name, test, what) {
  const deadline = Date.now() + WAIT_MS
  let value
  for (;;) {
    value = await h.locator(selector).getAttribute(name)
    if (test(value)) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (${name}="${value}")`)
    await h.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))))
  }
}

const present = (h, id) => h.evaluate((testId) => !!document.querySelector(`[data-testid="${testId}"]`), id)

/**
 * Picks a grouping in the display options. The panel and its select open a frame or two after
 * the press, and a press that lands while the list is still settling can close them again:
 * open what is missing and choose again, within bounded attempts, until the choice shows.
 */
export async function chooseGrouping(h, optionId) {
  const chosen = () => h.evaluate(
    (none) => !!document.querySelector('[data-testid="users-display-options-grouping-indicator"]') !== none,
    optionId === 'none',
  )
  // Presses land once the opening panel has stopped moving.
  const settled = () => h.evaluate(() => Promise.all(document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)).then(() => true))
  for (let attempt = 0; attempt < 5 && !(await chosen()); attempt++) {
    if (!(await present(h, 'users-group-by-select-trigger'))) await h.getByTestId('users-display-options-trigger').click()
    await h.getByTestId('users-group-by-select-trigger').waitFor({ timeout: 5000 }).catch(() => {})
    if (!(await present(h, 'users-group-by-select-trigger'))) continue
    await settled()
    if (!(await present(h, `users-group-by-option-${optionId}`))) await h.getByTestId('users-group-by-select-trigger').click()
    await h.getByTestId(`users-group-by-option-${optionId}`).waitFor({ timeout: 5000 }).catch(() => {})
    if (await present(h, `users-group-by-option-${optionId}`)) await h.getByTestId(`users-group-by-option-${optionId}`).click()
    await h.getByTestId('users-display-options-grouping-indicator')
      .waitFor({ state: optionId === 'none' ? 'detached' : 'attached', timeout: 5000 }).catch(() => {})
  }
  const state = await h.evaluate((id) => ({
    panel: !!document.querySelector('[data-testid="users-group-by-select-trigger"]'),
    option: !!document.querySelector(`[data-testid="users-group-by-option-${id}"]`),
    options: [...document.querySelectorAll('[data-testid^="users-group-by-option-"]')].map((e) => e.dataset.testid),
  }), optionId)
  expect(await chosen(), `the grouping ${optionId} was never taken: ${JSON.stringify(state)}`)
}

/** Closes the display options panel if it is open. */
async function closeDisplayOptions(h) {
  for (let attempt = 0; attempt < 3 && (await present(h, 'users-group-by-select-trigger')); attempt++) {
    await h.getByTestId('users-display-options-trigger').click()
    await h.getByTestId('users-group-by-select-trigger').waitFor({ state: 'detached', timeout: 5000 }).catch(() => {})
  }
}

export const screenChecks = {
  async dashboard(h) {
    await h.open('/')
    await h.getByTestId('dashboard-main-card').waitFor()
    for (const id of ['sessions', 'tool-calls', 'output', 'memory']) {
      const value = await text(h.getByTestId(`dashboard-total-${id}`))
      expect(/\d/.test(value), `total ${id} shows a number: ${value}`)
    }
    for (const id of ['dashboard-recommended', 'dashboard-findings', 'dashboard-project-breakdown', 'dashboard-top-commands', 'dashboard-usage-limits']) {
      await h.getByTestId(id).waitFor()
    }
    await h.screenshot('screen-dashboard')
  },

  /**
   * Lists, filters by search and votes on the first row. `options.expectRows(query)` names the
   * rows a search must leave, where the caller knows them; `options.onVote(id, sentiment)` checks
   * what the native side stored after each press (sentiment null once the vote is undone).
   */
  async sessionsList(h, options = {}) {
    await h.open('/sessions')
    const first = h.locator(rowsSelector).first()
    await first.waitFor()
    const id = (await first.getAttribute('data-testid')).replace('users-table-row-', '')
    const title = await text(h.locator(`[data-testid="users-table-cell-${id}-title"] p`).first())
    const before = await rowIds(h)

    await h.getByTestId('users-search-shell').click()
    await h.locator('[data-testid="users-search-shell"] input').fill(title)
    const wanted = options.expectRows ? [...(await options.expectRows(title))].sort() : null
    const narrowed = await until(h, `the search for "${title}" to narrow the list`, ([sel, rowId, want, all]) => {
      const ids = [...document.querySelectorAll(sel)].map((e) => e.dataset.testid.replace('users-table-row-', ''))
      if (!ids.includes(rowId)) return null
      if (want) return ids.length === want.length && [...ids].sort().every((v, i) => v === want[i]) ? ids : null
      return all.length === 1 || ids.length < all.length ? ids : null
    }, [rowsSelector, id, wanted, before])
    await h.locator('[data-testid="users-search-shell"] input').fill('')
    await until(h, 'the cleared search to bring the rows back',
      ([sel, n]) => document.querySelectorAll(sel).length === n, [rowsSelector, before.length])
    expect(narrowed.includes(id), `search for "${title}" keeps its row`)

    const up = h.getByTestId(`session-vote-positive-${id}`)
    const pressed = `[data-testid="session-vote-positive-${id}"]`
    const previous = await up.getAttribute('aria-pressed')
    // The vote column may sit right of the table's horizontal scroll window; press it where it is.
    await up.evaluate((el) => el.click())
    await untilAttribute(h, pressed, 'aria-pressed', (v) => v !== previous, 'thumbs-up to toggle the vote')
    if (options.onVote) await options.onVote(id, previous === 'true' ? null : 'positive')
    await up.evaluate((el) => el.click())
    await untilAttribute(h, pressed, 'aria-pressed', (v) => v === previous, 'a second click to restore the previous vote')
    if (options.onVote) await options.onVote(id, previous === 'true' ? 'positive' : null)
  },

  /**
   * Groups the list by a column from the display options, waits for the group rows (`expectGroups`,
   * when given, names every group key that must show), then takes the grouping off again. The
   * window runs it; the preview's grouping is checked on the list view's own page (frame-table).
   */
  async sessionsGrouping(h, { column = 'projectName', expectGroups = null } = {}) {
    await h.open('/sessions')
    await h.locator(rowsSelector).first().waitFor()
    await chooseGrouping(h, column)
    await h.getByTestId('users-display-options-grouping-indicator').waitFor()
    await h.locator('[data-testid^="users-table-group-row-"]').first().waitFor()
    if (expectGroups) {
      const want = [...expectGroups]
      await until(h, `group rows ${want.join(', ')}`, (groups) => {
        const shown = [...document.querySelectorAll('[data-testid^="users-table-group-row-"]')]
          .map((e) => e.dataset.testid.replace('users-table-group-row-', ''))
        return groups.every((g) => shown.includes(g))
      }, want)
    }
    await h.screenshot('screen-sessions-grouped')
    await chooseGrouping(h, 'none')
    await h.getByTestId('users-display-options-grouping-indicator').waitFor({ state: 'detached' })
    await h.locator('[data-testid^="users-table-group-row-"]').first().waitFor({ state: 'detached' })
    await closeDisplayOptions(h)
  },

  /**
   * The usage chart draws; a bucket click filters the list by its day and the chip clears it.
   * `options.day(keys)` picks the bucket to press from the day keys (the newest by default);
   * `options.onDayFilter(key)` checks the narrowed list while the filter holds.
   */
  async sessionsCharts(h, options = {}) {
    await h.open('/sessions')
    await h.locator(rowsSelector).first().waitFor()
    await h.locator('[data-testid="token-usage-chart"] canvas').first().waitFor()
    await h.getByTestId('session-usage-group-mode-trigger').click()
    await h.getByTestId('session-usage-group-mode-none').click()
    const keys = await until(h, 'seven day buckets', () => {
      const items = [...document.querySelectorAll('[data-testid^="token-usage-bucket-action-"]')]
      return items.length === 7 ? items.map((e) => e.dataset.testid.replace('token-usage-bucket-action-', '')) : null
    })
    const before = (await rowIds(h)).length
    const key = options.day ? await options.day(keys) : keys.at(-1)
    await h.getByTestId(`token-usage-bucket-action-${key}`).click()
    await h.getByTestId('session-chart-filter-row').waitFor()
    await h.getByTestId('session-usage-active-day-hint').waitFor()
    expect((await text(h.getByTestId('session-chart-filter-chip'))).startsWith('Day: '), 'day chip')
    if (options.onDayFilter) await options.onDayFilter(key)
    await h.screenshot('screen-sessions-day-filter')
    await h.getByTestId('session-chart-filter-clear').click()
    await h.getByTestId('session-chart-filter-row').waitFor({ state: 'detached' })
    await until(h, 'the rows back after clearing the day', ([sel, n]) => document.querySelectorAll(sel).length === n, [rowsSelector, before])

    // The custom range card holds both its months, drawn on its own background over the chart.
    await h.getByTestId('session-usage-range-custom').click()
    const popover = h.getByTestId('session-usage-range-custom-popover')
    await popover.waitFor()
    await popover.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)).then(() => true))
    const fit = await popover.evaluate((el) => {
      const card = el.getBoundingClientRect()
      const grids = [...el.querySelectorAll('table')].map((t) => t.getBoundingClientRect())
      const inside = grids.every((g) => g.left >= card.left - 0.5 && g.right <= card.right + 0.5 && g.bottom <= card.bottom + 0.5)
      return { months: grids.length, inside, background: getComputedStyle(el).backgroundColor }
    })
    expect(fit.months === 2 && fit.inside, `both months inside the range card: ${JSON.stringify(fit)}`)
    expect(!/rgba\(.*, 0\)$|transparent/.test(fit.background), `the range card has a background: ${fit.background}`)
    await h.screenshot('screen-sessions-custom-range')
    await h.getByTestId('session-usage-range-custom-cancel').click()
    await popover.waitFor({ state: 'detached' })

    await h.getByTestId('session-chart-mode-sentiment').click()
    await h.getByTestId('session-sentiment-card').waitFor()
  },

  /** Saves both limits below their minimum and reads back the stored values, then restores them. */
  async settingsLimits(h) {
    await h.open('/settings')
    await h.getByTestId('settings-analysis-limits-card').waitFor()
    const budget = h.getByTestId('settings-event-budget-input')
    const cap = h.getByTestId('settings-output-cap-input')
    const previous = [await budget.inputValue(), await cap.inputValue()]
    // Each saved field shows the clamped value the answer holds, once the answer is in.
    const fieldShows = (sel, want) => until(h, `${sel} to show ${want}`, ([s, w]) => document.querySelector(s)?.value === w,
      [`[data-testid="${sel}"]`, want])
    await budget.fill('100')
    await h.getByTestId('settings-event-budget-save').click()
    await fieldShows('settings-event-budget-input', '128')
    await cap.fill('100')
    await h.getByTestId('settings-output-cap-save').click()
    await fieldShows('settings-output-cap-input', '1024')
    // Saving below the minimum again, with the minimum already stored, still shows what is in force.
    await budget.fill('5')
    await h.getByTestId('settings-event-budget-save').click()
    await fieldShows('settings-event-budget-input', '128')
    await h.screenshot('screen-settings')
    await budget.fill(previous[0])
    await h.getByTestId('settings-event-budget-save').click()
    await fieldShows('settings-event-budget-input', previous[0])
    await cap.fill(previous[1])
    await h.getByTestId('settings-output-cap-save').click()
    await fieldShows('settings-output-cap-input', previous[1])
  },
}

function chromiumHandle(page, baseUrl, outDir) {
  return {
    open: async (route) => {
      await page.goto(`${baseUrl}${route}`)
      await page.getByTestId('desktop-main-content').waitFor()
    },
    getByTestId: (id) => page.getByTestId(id),
    locator: (css) => page.locator(css),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    screenshot: (name) => page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: false }),
  }
}

async function fresh(page, baseUrl, init) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  if (init) await page.addInitScript(init)
}

/** Preview sessions shaped like the browser snapshot, spread over the week before the fixtures' now. */
function bigSnapshotScript(count) {
  return `(() => {
    const repos = ['quorvane', 'ledger-api', 'marketing-site', 'infra', 'docs']
    const origin = ['Codex Desktop', 'codex_cli_rs', 'codex_sdk_ts']
    const now = Date.parse('2026-04-03T10:45:00Z')
    const sessions = Array.from({ length: ${count} }, (_, i) => {
      const updated = new Date(now - (i * 7 * 86400000) / ${count}).toISOString()
      return {
        id: 'bulk-' + i, title: 'Bulk session ' + i, cwd: '/home/dev/code/' + repos[i % 5], projectName: repos[i % 5],
        projectId: null, worktreeId: null, originator: origin[i % 3], updatedAt: updated, startedAt: updated, importedAt: updated,
        toolCalls: i % 300, totalTokens: 1000 + (i * 7919) % 900000, outputBytes: i * 37, overallDurationSeconds: (i % 90) * 60,
        modelProvider: 'openai', planType: i % 2 ? 'plus' : 'pro',
        sentimentVote: i % 7 === 0 ? { sessionId: 'bulk-' + i, sentiment: i % 14 ? 'negative' : 'positive', votedAt: updated, updatedAt: updated } : null,
        predictedSentiment: null, predictedSentimentConfidence: null,
      }
    })
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: {
      sessions,
      repositoryOptions: repos.map((r) => ({ label: r, value: r })),
      providerOptions: [{ label: 'OpenAI / plus', value: 'openai:plus' }, { label: 'OpenAI / pro', value: 'openai:pro' }],
    } }
  })()`
}

export const checks = [
  {
    // The dashboard is the first screen: it must paint without fetching what only other screens draw.
    // Its usage-limits chart fetches ECharts once the card is there, never as part of the entry chunk.
    name: 'the first screen loads no Markdown or other route chunk, and ECharts only after it is drawn; the sessions route brings its charts',
    async run({ page, baseUrl }) {
      const scripts = []
      page.on('request', (r) => {
        // The build names a chunk `{name}-{8-character hash}.js`, and a hash may itself hold a dash.
        const m = /\/assets\/([A-Za-z-]+)-[\w-]{8}\.js$/.exec(new URL(r.url()).pathname)
        if (m) scripts.push(m[1])
      })
      let echartsBeforeCard = null
      page.on('request', (r) => {
        if (echartsBeforeCard === null && /\/assets\/echarts-/.test(r.url())) {
          echartsBeforeCard = page.evaluate(() => !document.querySelector('[data-testid="dashboard-usage-limits"]')).catch(() => false)
        }
      })
      await page.goto(`${baseUrl}/`)
      await page.getByTestId('dashboard-main-card').waitFor()
      await page.locator('[data-testid="dashboard-usage-limits-chart"] canvas').first().waitFor({ timeout: WAIT_MS })
      expect((await echartsBeforeCard) === false, 'ECharts is fetched for the drawn usage-limits card, not before it')
      const notOnFirst = ['markdown', 'SessionsRoute', 'SessionDetailRoute', 'SettingsRoute', 'DesignLabRoute']
      const early = scripts.filter((name) => notOnFirst.includes(name))
      expect(early.length === 0, `the dashboard fetched ${early.join(', ')}`)
      await page.getByTestId('sidebar-link-sessions').click()
      await page.locator('[data-testid="token-usage-chart"] canvas').first().waitFor({ timeout: WAIT_MS })
      expect(scripts.includes('SessionsRoute') && scripts.includes('echarts'), `sessions fetched ${scripts.join(', ')}`)
      expect(!scripts.includes('markdown'), 'the Markdown renderer waits for an instruction file')
    },
  },
  {
    name: 'dashboard shows totals, recommendations, findings, breakdown, top commands and memory surfaces',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      const h = chromiumHandle(page, baseUrl, outDir)
      await screenChecks.dashboard(h)
      expect((await text(page.getByTestId('dashboard-total-output'))).endsWith('4.1 MB'), 'captured output as a size')
      expect((await page.getByTestId('dashboard-finding').count()) === 2, 'two fixture findings')
      expect((await page.locator('[data-testid="dashboard-memory-surfaces"] li').count()) === 2, 'two memory surfaces')
      expect((await page.getByTestId('dashboard-command-row').count()) === 5, 'five top commands')
      const strip = await text(page.getByTestId('live-runtime-strip'))
      expect(strip.includes('Codex app-server (editor or desktop) 3 running') && strip.includes('Token flow 390/min'), `strip: ${strip}`)
      await page.getByTestId('dashboard-dismiss-session-3').click()
      await page.getByTestId('dashboard-recommended-session-3').waitFor({ state: 'detached' })
      await page.reload()
      await page.getByTestId('dashboard-main-card').waitFor()
      expect((await page.getByTestId('dashboard-recommended-session-3').count()) === 0, 'a dismissal outlives a reload')
    },
  },
  {
    name: 'sessions page lists, filters and votes',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      await screenChecks.sessionsList(chromiumHandle(page, baseUrl, outDir))
    },
  },
  {
    name: 'session charts draw and their day and sentiment filters narrow the list',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      const h = chromiumHandle(page, baseUrl, outDir)
      await screenChecks.sessionsCharts(h)
      // Votes from the list feed the sentiment card; its legend filters the list.
      await page.getByTestId('session-chart-mode-usage').click()
      await page.getByTestId('session-vote-negative-session-2').evaluate((el) => el.click())
      await page.getByTestId('session-vote-positive-session-4').evaluate((el) => el.click())
      await page.getByTestId('session-chart-mode-sentiment').click()
      await page.locator('[data-testid="session-sentiment-vchart"] canvas').first().waitFor()
      await page.locator('[data-testid="session-sentiment-trend-chart"] canvas').first().waitFor()
      await page.getByTestId('session-sentiment-legend-negative').click()
      await page.getByTestId('session-sentiment-filter-row').waitFor()
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 1, rowsSelector)
      expect((await page.getByTestId('users-table-row-session-2').count()) === 1, 'only the negative session is listed')
      await page.screenshot({ path: path.join(outDir, 'screen-sessions-sentiment.png') })
    },
  },
  {
    name: 'the plan badge shows the provider in capitals and the plan as stored, "unknown" for none',
    async run({ page, baseUrl }) {
      await fresh(page, baseUrl, () => {
        const row = (id, planType) => ({
          id, title: id, cwd: '/home/dev/code/quorvane', projectName: 'quorvane', originator: 'codex_cli_rs', modelProvider: 'openai', planType,
          updatedAt: '2026-04-03T10:00:00.000Z', startedAt: null, importedAt: null, toolCalls: 1, totalTokens: 1, outputBytes: 1,
          overallDurationSeconds: 60, sentimentVote: null, predictedSentiment: null, predictedSentimentConfidence: null,
        })
        window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions: [row('with-plan', 'plus'), row('no-plan', '')] } }
      })
      await page.goto(`${baseUrl}/sessions`)
      // innerText is what the reader sees, after the badge's own text styling.
      const badge = (id) => page.locator(`[data-testid="users-table-row-${id}"] [data-slot="vezi-status-badge"]`).first().innerText()
      await page.getByTestId('users-table-row-no-plan').waitFor()
      // The plan is one of the columns offered under Display.
      await page.getByTestId('users-display-options-trigger').click()
      await page.getByTestId('users-display-column-providerKey').click()
      await page.keyboard.press('Escape')
      expect((await badge('with-plan')) === 'OPENAI / plus', `with a plan: ${await badge('with-plan')}`)
      expect((await badge('no-plan')) === 'OPENAI / unknown', `without a plan: ${await badge('no-plan')}`)
    },
  },
  {
    name: 'settings save both limits as the native side stores them',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      await screenChecks.settingsLimits(chromiumHandle(page, baseUrl, outDir))
    },
  },
  {
    name: '10,000 sessions keep only the visible rows in the document (timings written to the output directory)',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl, bigSnapshotScript(10_000))
      // Stamp the answers: the preview client's last step is a JSON copy of the snapshot it returns.
      // The screen asks for its first sessions, draws them, then asks for the whole list: the first
      // row is timed from the answer it was drawn from, the page's freedom also from the whole list.
      await page.addInitScript(() => {
        const parse = JSON.parse
        JSON.parse = function (...args) {
          const value = parse.apply(this, args)
          if (Array.isArray(value?.sessions) && value.sessions.length > 0) {
            const at = performance.now()
            if (!window.__firstRowAt) window.__answerReadAt = at
            else if (value.sessions.length >= 10_000) {
              // The last copy of the task is the answer handed to the page.
              window.__wholeReadAt = at
              requestAnimationFrame(() => setTimeout(() => (window.__wholeIdleAt = performance.now()), 0))
            }
          }
          return value
        }
        new MutationObserver((_m, observer) => {
          if (window.__answerReadAt && !window.__firstRowAt && document.querySelector('[data-testid^="users-table-row-"]')) {
            window.__firstRowAt = performance.now()
            // The frame after the insert is painted; the task after it is the first the page is free for input.
            requestAnimationFrame(() => {
              window.__paintedAt = performance.now()
              setTimeout(() => (window.__idleAt = performance.now()), 0)
            })
          }
          if (window.__firstRowAt) observer.disconnect()
        }).observe(document, { subtree: true, childList: true })
      })
      await page.goto(`${baseUrl}/sessions`)
      await page.locator(rowsSelector).first().waitFor()
      // A key typed right after the first row: when the page took it.
      const input = page.locator('[data-testid="users-search-shell"] input')
      await page.getByTestId('users-search-shell').click()
      await page.evaluate(() => {
        const el = document.querySelector('[data-testid="users-search-shell"] input')
        el.addEventListener('input', () => (window.__keyAt ??= performance.now()), { once: true })
      })
      await input.press('B')
      await page.waitForFunction(() => window.__wholeIdleAt)
      const first = await page.evaluate(() => ({
        answer: window.__answerReadAt, row: window.__firstRowAt, painted: window.__paintedAt, idle: window.__idleAt, key: window.__keyAt,
        whole: window.__wholeReadAt, wholeIdle: window.__wholeIdleAt,
      }))

      // Typing: from the keystroke to the painted echo, and from the applied search to the updated rows.
      const typing = await page.evaluate(async () => {
        const el = document.querySelector('[data-testid="users-search-shell"] input')
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
        const echoes = []
        for (const ch of 'ulk session 99') {
          const t0 = performance.now()
          el.value += ch
          el.dispatchEvent(new Event('input', { bubbles: true }))
          await frame()
          echoes.push(performance.now() - t0)
        }
        const typedAt = performance.now()
        const updated = await new Promise((resolve) => {
          new MutationObserver((_m, o) => {
            const rows = document.querySelectorAll('[data-testid^="users-table-row-"]')
            if (rows.length && [...rows].every((r) => r.textContent.includes('Bulk session 99'))) {
              o.disconnect()
              resolve(performance.now())
            }
          }).observe(document.querySelector('[data-testid="session-browser-view"]'), { subtree: true, childList: true, characterData: true })
        })
        return { maxEchoMs: Math.max(...echoes), afterDebounceMs: updated - typedAt - 300 }
      })

      await input.fill('')
      await page.waitForTimeout(100)
      const inDocument = await page.locator(rowsSelector).count()
      await page.getByTestId('desktop-main-body').evaluate((el) => (el.scrollTop = 64 * 5000))
      await page.getByTestId('users-table-row-bulk-5000').waitFor()
      const inMiddle = await page.locator(rowsSelector).count()
      expect(inDocument < 100 && inMiddle < 100, `rows in the document: ${inDocument} at the top, ${inMiddle} in the middle`)
      expect((await page.getByTestId('users-table-row-bulk-0').count()) === 0, 'scrolled-out rows leave the document')
      await page.screenshot({ path: path.join(outDir, 'screen-sessions-10k.png') })

      const figures = {
        firstRowInDocumentAfterAnswerMs: Math.round(first.row - first.answer),
        firstRowPaintedAfterAnswerMs: Math.round(first.painted - first.answer),
        freeForInputAfterAnswerMs: Math.round(first.idle - first.answer),
        firstTypedKeyTakenAfterAnswerMs: Math.round(first.key - first.answer),
        wholeListReadAfterFirstRowMs: Math.round(first.whole - first.row),
        freeForInputAfterWholeListMs: Math.round(first.wholeIdle - first.whole),
        typingEchoMaxMs: Math.round(typing.maxEchoMs),
        listUpdateAfterSearchAppliedMs: Math.round(typing.afterDebounceMs),
        rowsInDocument: { top: inDocument, middle: inMiddle },
      }
      await writeFile(path.join(outDir, 'sessions-10k-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`        10k sessions: ${JSON.stringify(figures)}`)
    },
  },
]
