// The session detail screen in browser-preview mode: the fixture sessions,
// a session whose instruction file carries script, and a 2,000-turn /
// 5,000-call session handed in through the fixture override.
//
// Every check takes { page, baseUrl, outDir, context } and drives the page
// only through test ids and DOM reads, so the same list can run against the
// real window once its driver offers a page handle.
import path from 'node:path'
import {
  BIG_OUTPUT_BYTES,
  BIG_OUTPUT_TURNS,
  BLANK_TURN,
  LARGE_CALLS,
  LARGE_SESSION_ID,
  LARGE_TURNS,
  buildLargeSession,
  overrideFor,
} from './support/large-session.mjs'
import { SCROLL_STEP_SCRIPT } from './support/scroll-step.mjs'

const large = buildLargeSession()

const HOSTILE_ID = 'session-hostile'
const HOSTILE_MARKDOWN = [
  '# Rules',
  '',
  '<script>window.__hostileRan = "script"</script>',
  '<img src="x" onerror="window.__hostileRan = \'onerror\'">',
  '',
  '[click](javascript:window.__hostileRan=1)',
  '',
  '- keep **this** list',
].join('\n')

function hostileDetail() {
  const detail = structuredClone(large.detail)
  detail.session = { ...detail.session, id: HOSTILE_ID, title: 'Session with a hostile instruction file' }
  detail.memoryArtifacts = [{ scope: 'workspace', path: '/home/dev/code/evil/AGENTS.md', byteCount: HOSTILE_MARKDOWN.length, lineCount: 7, content: HOSTILE_MARKDOWN }]
  return detail
}

const OVERRIDE = overrideFor({
  [LARGE_SESSION_ID]: large,
  [HOSTILE_ID]: { detail: hostileDetail() },
})

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function open(page, baseUrl, sessionId, { override = false } = {}) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  if (override) await page.addInitScript((o) => (window.__QUORVANE_BROWSER_FIXTURES__ = o), OVERRIDE)
  await page.goto(`${baseUrl}/sessions/${sessionId}`)
  await page.getByTestId('session-detail-title').waitFor()
}

const text = async (locator) => ((await locator.textContent()) ?? '').trim()
const rowCount = (page) => page.locator('[data-testid="conversation-row"]').count()

/**
 * Switch tabs the way a tab-bar shortcut would: without scrolling the trigger
 * into view first, which would itself move the position being remembered.
 */
async function openTab(page, tab) {
  await page.getByTestId(`session-detail-tab-${tab}`).evaluate((el) => {
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }))
    el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
    el.click()
  })
}

/** Scroll the page body to `top` and wait two frames for the list to follow. */
async function scrollBody(page, top) {
  await page.getByTestId('desktop-main-body').evaluate(
    (el, y) =>
      new Promise((resolve) => {
        el.scrollTop = y
        requestAnimationFrame(() => requestAnimationFrame(resolve))
      }),
    top,
  )
}

export const checks = [
  {
    name: 'overview of a fixture session: header, tiles, eight cards and the chart',
    async run({ page, baseUrl, outDir }) {
      const warnings = []
      page.on('console', (m) => (m.type() === 'warning' || m.type() === 'error') && warnings.push(m.text()))
      await open(page, baseUrl, 'session-1')
      expect((await text(page.getByTestId('session-detail-title'))).startsWith('Work on quorvane'), 'title')
      const facts = await text(page.getByTestId('session-detail-facts'))
      expect(/Duration: 47m/.test(facts) && /Tool calls: 184/.test(facts), `facts: ${facts}`)
      const cards = ['token-analysis', 'sentiment', 'top-intents', 'telemetry', 'analyzer-summary', 'findings', 'noisy-tools', 'memory-artifacts']
      for (const c of cards) expect(await page.getByTestId(`overview-${c}`).isVisible(), `card ${c}`)
      // 481,230 tokens: peak 57,748 of 128,000 → 45 %.
      expect((await text(page.getByTestId('token-tile-Window usage').getByTestId('token-tile-value'))) === '45%', 'window usage')
      expect((await text(page.getByTestId('sentiment-effective-badge'))) === 'Negative', 'predicted negative shows')
      expect((await text(page.getByTestId('telemetry-tile-Tool runtime').getByTestId('telemetry-tile-value'))) === '1h 30m', 'tool runtime')
      await page.locator('[data-testid="top-intents-chart-box"] canvas').first().waitFor()
      await page.screenshot({ path: path.join(outDir, 'session-detail-overview.png'), fullPage: false })
      const vue = warnings.filter((w) => w.includes('[Vue warn]'))
      expect(vue.length === 0, `Vue warnings: ${vue.join(' | ')}`)
    },
  },
  {
    name: 'header thumbs toggle the vote; the card buttons always set it',
    async run({ page, baseUrl }) {
      await open(page, baseUrl, 'session-2')
      const up = page.getByTestId('session-detail-vote-positive')
      const pressed = async () => up.getAttribute('aria-pressed')
      await up.click()
      await page.waitForFunction(() => document.querySelector('[data-testid="session-detail-vote-positive"]')?.getAttribute('aria-pressed') === 'true')
      expect((await text(page.getByTestId('sentiment-effective-badge'))) === 'Positive', 'badge follows the vote')
      await up.click()
      await page.waitForFunction(() => document.querySelector('[data-testid="session-detail-vote-positive"]')?.getAttribute('aria-pressed') === 'false')
      await page.getByTestId('sentiment-card-negative').click()
      await page.getByTestId('sentiment-card-negative').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="session-detail-vote-negative"]')?.getAttribute('aria-pressed') === 'true')
      expect((await pressed()) === 'false', 'positive released')
    },
  },
  {
    name: 'a category drill-down opens the tools tab filtered to it, twice in a row',
    async run({ page, baseUrl, outDir }) {
      await open(page, baseUrl, 'session-1')
      await page.getByTestId('top-intents-view-category').click()
      await page.getByTestId('top-intents-drilldown-discover').click()
      await page.getByTestId('session-tools-list').waitFor()
      expect((await page.getByTestId('session-tools-category-discover').getAttribute('aria-pressed')) === 'true', 'category chosen')
      expect((await text(page.getByTestId('session-tools-group-by-trigger'))) === 'Intent', 'grouped by intent')
      expect((await page.locator('[data-testid^="session-tools-call-session-1"]').count()) === 1, 'only the search call')
      // Typed search is cleared by a second drill-down of the same category.
      await page.getByTestId('session-tools-view').getByRole('searchbox').fill('zzz')
      await openTab(page, 'overview')
      await page.getByTestId('top-intents-drilldown-discover').click()
      await page.getByTestId('session-tools-list').waitFor()
      const call = page.getByTestId('session-tools-call-session-1-tool-3')
      await call.getByRole('button', { name: 'Expand' }).click()
      await call.getByTestId('session-tools-call-detail').waitFor()
      await page.screenshot({ path: path.join(outDir, 'session-detail-tools.png') })
    },
  },
  {
    name: 'an instruction file with script renders sanitised; raw mode shows the text',
    async run({ page, baseUrl, outDir }) {
      await open(page, baseUrl, HOSTILE_ID, { override: true })
      await page.getByTestId('memory-artifact').first().click()
      const rich = page.getByTestId('memory-artifact-rich')
      // The viewer's box comes before the rendered file: read it once the list item is there.
      await rich.locator('li strong').waitFor()
      const html = await rich.innerHTML()
      expect(!/<script/i.test(html), 'no script element in the rendered HTML')
      expect(!/onerror/i.test(html), 'no onerror attribute in the rendered HTML')
      expect(!/href="javascript:/i.test(html), 'no script URL in the rendered HTML')
      expect(html.includes('<strong>this</strong>'), 'Markdown rendered')
      await page.waitForTimeout(200)
      expect((await page.evaluate(() => window.__hostileRan)) === undefined, 'nothing ran')
      await page.screenshot({ path: path.join(outDir, 'session-detail-memory-rich.png') })
      await page.getByTestId('memory-artifact-mode-raw').click()
      expect((await text(page.getByTestId('memory-artifact-raw'))).includes('<script>window.__hostileRan'), 'raw shows the source')
    },
  },
  {
    name: 'a 2,000-turn session: the conversation keeps only visible rows while scrolling to the end',
    async run({ page, baseUrl, outDir }) {
      await open(page, baseUrl, 'session-1', { override: true })
      // Move to the large session inside the page, so the timing covers the screen alone.
      const header = await page.evaluate(
        (id) =>
          new Promise((resolve) => {
            const longTasks = []
            new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ type: 'longtask' })
            const t0 = performance.now()
            history.pushState({}, '', `/sessions/${id}`)
            dispatchEvent(new PopStateEvent('popstate', { state: {} }))
            const wait = () => {
              if (document.querySelector('[data-testid="session-detail-title"]')?.textContent?.includes('long refactoring')) {
                const shown = performance.now() - t0
                setTimeout(() => resolve({ shown, idle: performance.now() - t0, longTasks }), 0)
              } else requestAnimationFrame(wait)
            }
            wait()
          }),
        LARGE_SESSION_ID,
      )
      console.log(`    detail of the large session: header after ${header.shown.toFixed(0)} ms (120 ms of it the preview's answer delay), main thread free after ${header.idle.toFixed(0)} ms, long tasks ${JSON.stringify(header.longTasks.map(Math.round))}`)

      const opened = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now()
            document.querySelector('[data-testid="session-detail-tab-conversation"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
            document.querySelector('[data-testid="session-detail-tab-conversation"]').click()
            const wait = () => {
              if (document.querySelector('[data-testid="session-turn-block"]')) setTimeout(() => resolve(performance.now() - t0), 0)
              else requestAnimationFrame(wait)
            }
            wait()
          }),
      )
      console.log(`    conversation tab: first turn drawn and main thread free ${opened.toFixed(0)} ms after the click (answer included)`)
      expect((await page.getByTestId('session-conversation-scroller').getAttribute('data-virtual')) === 'true', 'virtual mode')
      expect((await rowCount(page)) <= 20, `rows drawn at the top: ${await rowCount(page)}`)
      await page.screenshot({ path: path.join(outDir, 'session-detail-conversation-top.png') })

      // Scroll as a fast reader would, step after step, counting the rows in
      // the document and whether one is on screen at every step. Each count
      // waits for the step's scroll event and the frame after it: what the
      // page drew for that position, however slowly a busy machine draws.
      await page.evaluate(SCROLL_STEP_SCRIPT)
      const run = await page.getByTestId('desktop-main-body').evaluate(
        (el, step) =>
          new Promise((resolve) => {
            const longTasks = []
            const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)))
            observer.observe({ type: 'longtask' })
            let maxRows = 0
            let blankAt = null
            let frames = 0
            const t0 = performance.now()
            const tick = () => {
              const rows = document.querySelectorAll('[data-testid="conversation-row"]')
              maxRows = Math.max(maxRows, rows.length)
              const onScreen = [...rows].some((r) => {
                const b = r.getBoundingClientRect()
                return b.bottom > 60 && b.top < innerHeight
              })
              if (!onScreen && blankAt === null) blankAt = el.scrollTop
              if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2 || frames > 5000) {
                observer.disconnect()
                resolve({ maxRows, blankAt, frames, ms: performance.now() - t0, longTasks })
                return
              }
              frames++
              window.__scrollThenFrame(el, step, tick)
            }
            requestAnimationFrame(tick)
          }),
        1200,
      )
      const maxRows = run.maxRows
      const longTasks = run.longTasks
      console.log(`    scrolled ${LARGE_TURNS} turns in ${run.frames} frames of 1,200 px (${(run.ms / 1000).toFixed(1)} s): at most ${maxRows} rows in the document; long tasks over 50 ms: ${longTasks.length}, max ${Math.round(Math.max(0, ...longTasks))} ms`)
      expect(run.blankAt === null, `a turn is on screen at every step (blank at ${run.blankAt})`)
      // The end may need a final settle once the last rows are measured.
      await scrollBody(page, 1e9)
      await scrollBody(page, 1e9)
      const lastIndex = await page.evaluate(() =>
        Math.max(...[...document.querySelectorAll('[data-testid="conversation-row"]')].map((r) => Number(r.getAttribute('data-index')))),
      )
      expect(lastIndex === LARGE_TURNS - 1, `last turn reached (${lastIndex})`)
      expect((await page.getByTestId('session-conversation-scroller').getAttribute('data-virtual')) === 'true', 'still virtual at the end')
      expect(maxRows <= 20 && (await rowCount(page)) <= 20, `rows stay few (max ${maxRows})`)
      await page.screenshot({ path: path.join(outDir, 'session-detail-conversation-end.png') })
    },
  },
  {
    name: 'a 2,000-turn session: large fast scroll steps keep the conversation virtual',
    async run({ page, baseUrl }) {
      await open(page, baseUrl, LARGE_SESSION_ID, { override: true })
      await openTab(page, 'conversation')
      await page.getByTestId('session-turn-block').first().waitFor()
      // Steps far larger than the screen, one per frame and then several per
      // frame, down and back up: every pattern must leave only the rows near
      // the screen in the document.
      const patterns = [
        { step: 8000, perFrame: 1 },
        { step: -8000, perFrame: 1 },
        { step: 8000, perFrame: 3 },
        { step: -20000, perFrame: 1 },
        { step: 30000, perFrame: 2 },
      ]
      for (const pattern of patterns) {
        const run = await page.getByTestId('desktop-main-body').evaluate(
          (el, { step, perFrame }) =>
            new Promise((resolve) => {
              let maxRows = 0
              let frames = 0
              let allAt = null
              // The time from one step to the frame after it: the step's whole cost (scroll
              // event, rows redrawn, layout, paint). Reported, never asserted.
              const jumps = []
              const t0 = performance.now()
              let last = t0
              const tick = (now) => {
                if (frames > 0) jumps.push(now - last)
                last = now
                const rows = document.querySelectorAll('[data-testid="conversation-row"]').length
                if (rows > maxRows) maxRows = rows
                if (rows > 40 && allAt === null) allAt = el.scrollTop
                const atEnd = step > 0 ? el.scrollTop + el.clientHeight >= el.scrollHeight - 2 : el.scrollTop <= 0
                if (atEnd || frames > 3000) {
                  jumps.sort((a, b) => a - b)
                  const at = (q) => (jumps.length ? jumps[Math.min(jumps.length - 1, Math.floor(q * jumps.length))] : 0)
                  resolve({ maxRows, frames, allAt, top: el.scrollTop, ms: performance.now() - t0, median: at(0.5), p90: at(0.9), max: at(1) })
                  return
                }
                for (let n = 0; n < perFrame; n++) el.scrollTop += step
                frames++
                requestAnimationFrame(tick)
              }
              requestAnimationFrame(tick)
            }),
          pattern,
        )
        // Let the last rows be measured, then look again.
        await scrollBody(page, pattern.step > 0 ? 1e9 : 0)
        await scrollBody(page, pattern.step > 0 ? 1e9 : 0)
        const rows = await rowCount(page)
        const virtual = await page.getByTestId('session-conversation-scroller').getAttribute('data-virtual')
        const ms = (n) => Math.round(n)
        console.log(
          `    steps of ${pattern.step} px x${pattern.perFrame}: ${run.frames} frames in ${ms(run.ms)} ms (per step median ${ms(run.median)}, p90 ${ms(run.p90)}, max ${ms(run.max)} ms), at most ${run.maxRows} rows, ${rows} after settling`,
        )
        expect(virtual === 'true', `virtual after steps of ${pattern.step} px`)
        expect(run.maxRows <= 40 && rows <= 40, `rows stay few with steps of ${pattern.step} px (max ${run.maxRows}, all drawn at ${run.allAt})`)
      }
      const lastIndex = await page.evaluate(() =>
        Math.max(...[...document.querySelectorAll('[data-testid="conversation-row"]')].map((r) => Number(r.getAttribute('data-index')))),
      )
      expect(lastIndex === LARGE_TURNS - 1, `last turn reached (${lastIndex})`)
    },
  },
  {
    name: 'a 200 KB tool output opens in the dialog and copies whole',
    async run({ page, baseUrl, outDir, context }) {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseUrl })
      await open(page, baseUrl, LARGE_SESSION_ID, { override: true })
      await openTab(page, 'conversation')
      const turn = page.locator(`[data-turn-id="${LARGE_SESSION_ID}-turn-${BIG_OUTPUT_TURNS[0] + 1}"]`)
      await turn.waitFor()
      await turn.locator('summary', { hasText: 'Turn Activity' }).click()
      const item = turn.getByTestId('tool-call-item').first()
      await item.getByRole('button').first().click()
      await item.getByTestId('tool-call-view-full-output').click()
      const dialog = page.getByTestId('tool-output-dialog')
      await dialog.waitFor()
      expect((await page.getByTestId('tool-output-dialog-text').evaluate((el) => el.textContent.length)) === BIG_OUTPUT_BYTES, 'whole output shown')
      expect((await page.getByTestId('tool-output-dialog-text').evaluate((el) => el.children.length)) === 0, 'as text, no elements')
      await page.screenshot({ path: path.join(outDir, 'session-detail-output-dialog.png') })
      await page.getByTestId('tool-output-dialog-copy').click()
      await page.waitForFunction(async (n) => (await navigator.clipboard.readText()).length === n, BIG_OUTPUT_BYTES)
      await page.getByTestId('tool-output-dialog-close').click()
      await dialog.waitFor({ state: 'detached' })
    },
  },
  {
    name: 'a turn without texts offers Parse Session, which re-imports and reloads',
    async run({ page, baseUrl }) {
      await open(page, baseUrl, LARGE_SESSION_ID, { override: true })
      await openTab(page, 'conversation')
      const turn = page.locator(`[data-turn-id="${LARGE_SESSION_ID}-turn-${BLANK_TURN + 1}"]`)
      await turn.waitFor()
      expect((await text(turn.getByTestId('turn-human-input'))).includes('No input text available - click to parse session'), 'blank prompt text')
      await turn.getByTestId('turn-parse-session').first().click()
      await page.locator(`[data-turn-id="${LARGE_SESSION_ID}-turn-${BLANK_TURN + 1}"]`).waitFor()
      expect((await page.getByTestId('session-conversation-error').count()) === 0, 'no error after the re-import')
    },
  },
  {
    name: 'the tools tab of 5,000 calls draws only the cards near the screen, down to the last call',
    async run({ page, baseUrl, outDir }) {
      await open(page, baseUrl, LARGE_SESSION_ID, { override: true })
      const cards = '[data-testid^="session-tools-call-call-"]'
      // Count the cards in the document from the click until the list has settled.
      const opened = await page.evaluate(
        (selector) =>
          new Promise((resolve) => {
            let maxCards = 0
            const count = () => (maxCards = Math.max(maxCards, document.querySelectorAll(selector).length))
            const observer = new MutationObserver(count)
            observer.observe(document.body, { childList: true, subtree: true })
            const t0 = performance.now()
            const tab = document.querySelector('[data-testid="session-detail-tab-tools"]')
            tab.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
            tab.click()
            const wait = () => {
              if (document.querySelector(selector)) {
                const shown = performance.now() - t0
                setTimeout(() => {
                  count()
                  observer.disconnect()
                  resolve({ shown, maxCards })
                }, 300)
              } else requestAnimationFrame(wait)
            }
            wait()
          }),
        cards,
      )
      console.log(`    tools tab: first card ${opened.shown.toFixed(0)} ms after the click (answer included), at most ${opened.maxCards} cards in the document`)
      expect((await page.getByTestId('session-tools-list').getAttribute('data-virtual')) === 'true', 'virtual mode')
      expect(opened.maxCards <= 40, `cards drawn on opening: ${opened.maxCards}`)

      // An expanded card grows; the card below it moves down instead of being overlapped.
      const first = page.getByTestId('session-tools-call-call-0')
      await first.getByRole('button', { name: 'Expand' }).click()
      await first.getByTestId('session-tools-call-detail').waitFor()
      await page.waitForTimeout(200)
      const firstBottom = await first.evaluate((el) => el.getBoundingClientRect().bottom)
      const nextTop = await page.getByTestId('session-tools-call-call-1').evaluate((el) => el.getBoundingClientRect().top)
      expect(nextTop >= firstBottom, `the next card sits below the expanded one (${nextTop} < ${firstBottom})`)

      const lastId = `session-tools-call-call-${LARGE_CALLS - 1}`
      let maxCards = 0
      for (let n = 0; n < 5 && !(await page.getByTestId(lastId).count()); n++) {
        await scrollBody(page, 1e9)
        maxCards = Math.max(maxCards, await page.locator(cards).count())
      }
      expect((await page.getByTestId(lastId).count()) === 1, 'the last call is shown at the end')
      expect(maxCards <= 40, `cards drawn at the end: ${maxCards}`)
      await page.screenshot({ path: path.join(outDir, 'session-detail-tools-end.png') })
      // Rows of a hidden tab report no height; taken as their size, they would
      // pull every other card into the document.
      await openTab(page, 'overview')
      await page.waitForTimeout(300)
      await scrollBody(page, 300)
      await page.waitForTimeout(300)
      const hiddenCards = await page.locator(cards).count()
      expect(hiddenCards <= 40, `cards of the hidden tab stay few (${hiddenCards})`)
    },
  },
  {
    name: 'each tab keeps its own scroll position; tools list the 5,000 calls',
    async run({ page, baseUrl, outDir }) {
      await open(page, baseUrl, LARGE_SESSION_ID, { override: true })
      await scrollBody(page, 300)
      await openTab(page, 'tools')
      await page.getByTestId('session-tools-list').waitFor()
      expect((await text(page.getByTestId('session-tools-summary'))).includes('5,000'), 'summary counts the calls')
      await scrollBody(page, 5000)
      await openTab(page, 'overview')
      await page.waitForTimeout(100)
      const overviewTop = await page.getByTestId('desktop-main-body').evaluate((el) => el.scrollTop)
      await openTab(page, 'tools')
      await page.waitForTimeout(100)
      const toolsTop = await page.getByTestId('desktop-main-body').evaluate((el) => el.scrollTop)
      await openTab(page, 'analysis')
      await page.getByTestId('session-analysis-tab').waitFor()
      await page.screenshot({ path: path.join(outDir, 'session-detail-analysis.png') })
      expect(overviewTop === 300 && toolsTop === 5000, `restored ${overviewTop} / ${toolsTop}`)
    },
  },
]
