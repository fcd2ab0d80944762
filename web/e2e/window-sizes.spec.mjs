// The sessions screen at the two window sizes people use (1400x920 and 1100x780): the table
// fits its card, the session-feedback prompt sits in the title bar one at a time, and a session
// captured while the list is open joins it without moving the reader.
import path from 'node:path'

const SIZES = [
  [1400, 920],
  [1100, 780],
]
const ROWS = '[data-testid^="users-table-row-"]'
const BODY = '[data-testid="desktop-main-body"]'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

/** Sessions shaped as the browser snapshot, an hour apart before now, the oldest last; none voted on. */
function fixtureScript(count) {
  return `(() => {
    const now = Date.now()
    const sessions = Array.from({ length: ${count} }, (_, i) => {
      const at = new Date(now - (i + 1) * 3600000).toISOString()
      return {
        id: 'sized-' + i, title: 'Fix the flaky upload test, part ' + i, cwd: '/home/dev/code/quorvane', projectName: 'quorvane',
        projectId: null, worktreeId: null, originator: 'codex_cli_rs', updatedAt: at, startedAt: at, importedAt: at,
        toolCalls: 12 + i, totalTokens: 40000 + i * 1000, outputBytes: 2048, overallDurationSeconds: 300, overallDurationMs: 300000,
        modelProvider: 'openai', planType: 'plus', sentimentVote: null, predictedSentiment: null, predictedSentimentConfidence: null,
      }
    })
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: {
      sessions, repositoryOptions: [{ label: 'quorvane', value: 'quorvane' }], providerOptions: [{ label: 'OpenAI / plus', value: 'openai:plus' }],
    } }
  })()`
}

async function start(page, baseUrl, count, [width, height]) {
  await page.setViewportSize({ width, height })
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript(fixtureScript(count))
  await page.goto(`${baseUrl}/sessions`)
  await page.locator(ROWS).first().waitFor()
}

// What the table shows of itself against its card.
function tableState() {
  const viewport = document.querySelector('[data-testid="users-table-scroll-viewport"]')
  const first = document.querySelector('[data-testid^="users-table-row-"]')?.dataset.testid.slice('users-table-row-'.length)
  const inside = (sel) => {
    const el = document.querySelector(sel)
    if (!el || !viewport) return false
    const r = el.getBoundingClientRect()
    const v = viewport.getBoundingClientRect()
    return r.left >= v.left - 1 && r.right <= v.right + 1
  }
  const labels = [...document.querySelectorAll('[data-testid^="users-table-header-"] span.truncate')]
  return {
    sideways: viewport ? viewport.scrollWidth - viewport.clientWidth : null,
    vote: inside(`[data-testid="session-vote-positive-${first}"]`),
    actions: inside(`[data-testid="users-table-row-${first}"] [data-testid="users-table-cell-row-actions"]`),
    headers: labels.map((s) => s.textContent.trim()),
    cut: labels.filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent.trim()),
    header: getComputedStyle(document.querySelector('[data-testid="users-table-header"]')).backgroundColor,
  }
}

// The feedback prompts on screen, and every other control their box overlaps.
function promptState() {
  const prompts = [...document.querySelectorAll('[data-testid="app-toast-sentiment-prompt"]')]
  const bar = document.querySelector('[data-testid="desktop-main-titlebar"]')?.getBoundingClientRect()
  const box = prompts[0]?.getBoundingClientRect()
  const overlaps = (r) => box && r.width > 0 && r.height > 0 && r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top
  const covered = box
    ? [...document.querySelectorAll('button, a[href], input, textarea, select, [role="button"]')]
        .filter((el) => !prompts[0].contains(el) && !el.contains(prompts[0]) && overlaps(el.getBoundingClientRect()))
        .map((el) => el.dataset.testid || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30))
    : []
  return {
    count: prompts.length,
    title: prompts[0]?.querySelector('[data-testid="app-toast-sentiment-title"]')?.textContent.trim() ?? null,
    inBar: !!(box && bar && box.top >= bar.top - 1 && box.bottom <= bar.bottom + 1),
    covered,
  }
}

export const checks = [
  {
    name: 'at 1400x920 and 1100x780 the sessions table fits its card: no sideways scroll, vote and row actions in view, headers whole and opaque',
    async run({ page, baseUrl, outDir }) {
      for (const size of SIZES) {
        await start(page, baseUrl, 30, size)
        const s = await page.evaluate(tableState)
        const at = `at ${size.join('x')}`
        expect(s.sideways !== null && s.sideways <= 1, `${at}: the table scrolls ${s.sideways}px sideways`)
        expect(s.vote && s.actions, `${at}: vote ${s.vote}, row actions ${s.actions} inside the card`)
        expect(s.cut.length === 0, `${at}: headers cut: ${s.cut.join(', ')}`)
        expect(s.headers.includes('Session') && s.headers.includes('Sentiment'), `${at}: headers ${s.headers.join(', ')}`)
        expect(!/rgba\(.*, 0(\.\d+)?\)$/.test(s.header), `${at}: header background ${s.header}`)
        await page.getByTestId('users-table-header').evaluate((el) => el.scrollIntoView({ block: 'start' }))
        await page.screenshot({ path: path.join(outDir, `window-size-sessions-${size.join('x')}.png`) })
        // The columns left out are offered under Display.
        await page.getByTestId('users-display-options-trigger').click()
        await page.locator('[data-testid^="users-display-column-"]').first().waitFor()
        await page.screenshot({ path: path.join(outDir, `window-size-sessions-display-${size.join('x')}.png`) })
        await page.keyboard.press('Escape')
      }
    },
  },
  {
    name: 'at both sizes one feedback prompt at a time sits in the title bar, named by the session title, over no control',
    async run({ page, baseUrl, outDir }) {
      for (const size of SIZES) {
        await start(page, baseUrl, 6, size)
        const at = `at ${size.join('x')}`
        await page.getByTestId('app-toast-sentiment-prompt').waitFor()
        for (const route of ['/sessions', '/threads']) {
          if (route !== '/sessions') {
            await page.goto(`${baseUrl}${route}`)
            await page.getByTestId('app-toast-sentiment-prompt').waitFor()
          }
          const s = await page.evaluate(promptState)
          expect(s.count === 1, `${at} on ${route}: ${s.count} prompts`)
          // The oldest session first.
          expect(s.title === 'Fix the flaky upload test, part 5', `${at} on ${route}: the prompt names "${s.title}"`)
          expect(s.inBar, `${at} on ${route}: the prompt is outside the title bar`)
          expect(s.covered.length === 0, `${at} on ${route}: the prompt covers ${s.covered.join(', ')}`)
        }
        await page.screenshot({ path: path.join(outDir, `window-size-prompt-${size.join('x')}.png`) })
        await page.getByTestId('app-toast-sentiment-dismiss').click()
        await page.waitForFunction(
          () => document.querySelector('[data-testid="app-toast-sentiment-title"]')?.textContent.trim() === 'Fix the flaky upload test, part 4',
        )
        expect((await page.evaluate(promptState)).count === 1, `${at}: after a dismiss, one prompt`)
      }
    },
  },
  {
    name: 'at both sizes a session captured while the list is open joins it; scroll and selection stay',
    async run({ page, baseUrl }) {
      for (const size of SIZES) {
        await start(page, baseUrl, 60, size)
        const at = `at ${size.join('x')}`
        await page.locator(BODY).evaluate((el) => (el.scrollTop = 420))
        await page.waitForTimeout(200)
        // A row in the middle of what the reader sees, selected.
        const picked = await page.evaluate((sel) => {
          const body = document.querySelector('[data-testid="desktop-main-body"]').getBoundingClientRect()
          const row = [...document.querySelectorAll(sel)].find((r) => r.getBoundingClientRect().top > body.top + body.height / 3)
          return row.dataset.testid.slice('users-table-row-'.length)
        }, ROWS)
        await page.getByTestId(`users-table-selection-toggle-${picked}`).click()
        const before = await page.locator(BODY).evaluate((el) => ({ top: el.scrollTop, height: el.scrollHeight }))
        expect(before.top > 0, `${at}: the list scrolled`)
        await page.evaluate(() => {
          const snapshot = window.__QUORVANE_BROWSER_FIXTURES__.sessionBrowserSnapshot
          const newest = { ...snapshot.sessions[0], id: 'sized-new', title: 'A session written while the list is open' }
          newest.updatedAt = newest.startedAt = newest.importedAt = new Date().toISOString()
          snapshot.sessions.unshift(newest)
          // A burst of stored changes, as the watcher reports a file Codex is still writing.
          for (let n = 0; n < 3; n++) window.__QUORVANE_PREVIEW_CAPTURE_EVENT__()
        })
        // The row joins above the reader's place: the list grows, and the place stays.
        await page.waitForFunction(
          ([sel, height]) => document.querySelector(sel).scrollHeight > height,
          [BODY, before.height],
          { timeout: 10000 },
        )
        const after = await page.locator(BODY).evaluate((el) => el.scrollTop)
        expect(Math.abs(after - before.top) <= 2, `${at}: scroll ${before.top} became ${after}`)
        expect(
          (await page.getByTestId(`users-table-selection-toggle-${picked}`).getAttribute('data-state')) === 'all',
          `${at}: the row ${picked} is no longer selected`,
        )
        await page.locator(BODY).evaluate((el) => (el.scrollTop = 0))
        await page.getByTestId('users-table-row-sized-new').waitFor()
      }
    },
  },
]
