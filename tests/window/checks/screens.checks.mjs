// The page's screens in the real window over the captured real sessions: the same test ids and
// shared screen checks as the browser preview, through a small page handle built on WebDriver
// script calls, with the native side's answers to compare against.
import assert from 'node:assert/strict'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { screenChecks } from '../../../web/e2e/screens.spec.mjs'

const WAIT_MS = 60000

// Runs `body` with `el` bound to the first element matching `selector`; null when none matches.
const onElement = (driver, selector, body, arg) =>
  driver.execute(`const el = document.querySelector(arguments[0]); if (!el) return null; ${body}`, [selector, arg])

function locator(driver, selector) {
  const waitFor = async ({ state = 'attached', timeout = WAIT_MS } = {}) => {
    await driver.until(`${selector} to be ${state}`, async () => {
      const present = await driver.execute('return !!document.querySelector(arguments[0])', [selector])
      return state === 'detached' ? !present : present
    }, { timeoutMs: timeout, intervalMs: 200 })
  }
  const attached = () => waitFor()
  return {
    first: () => locator(driver, selector),
    waitFor,
    count: () => driver.execute('return document.querySelectorAll(arguments[0]).length', [selector]),
    async click() {
      await attached()
      await onElement(driver, selector, `el.scrollIntoView({ block: 'center' });
        el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
        el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
        el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, pointerType: 'mouse' }));
        el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
        el.click(); return true;`)
    },
    async fill(value) {
      await attached()
      await onElement(driver, selector, `el.focus();
        const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
        setter.call(el, arguments[1]);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true })); return true;`, String(value))
    },
    async textContent() {
      await attached()
      return onElement(driver, selector, 'return el.textContent')
    },
    async getAttribute(name) {
      await attached()
      return onElement(driver, selector, 'return el.getAttribute(arguments[1])', name)
    },
    async inputValue() {
      await attached()
      return onElement(driver, selector, 'return el.value')
    },
  }
}

// Moves inside the page through its own router, as a link would.
// `ready` is the test id the screen shows once mounted.
async function open(driver, route, ready = 'desktop-main-content') {
  await driver.execute(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: {} }));`, [route])
  await driver.until(`the page at ${route}`, () =>
    driver.execute(`return location.pathname === arguments[0] && !!document.querySelector(arguments[1])`, [route, `[data-testid="${ready}"]`]),
  { timeoutMs: WAIT_MS })
}

function windowHandle(driver, outDir) {
  return {
    open: (route) => open(driver, route),
    getByTestId: (id) => locator(driver, `[data-testid="${id}"]`),
    locator: (css) => locator(driver, css),
    evaluate: (fn, arg) => driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve((${fn.toString()})(arguments[0])).then(done, (err) => done({ thrown: String(err) }));`,
      [arg === undefined ? null : arg],
    ),
    // Screenshots are a record, not a check: on a loaded machine WebKitWebDriver can take minutes for
    // one, so a slow or failed capture is reported and the check goes on.
    screenshot: (name) =>
      driver.screenshot(path.join(outDir, `window-${name}.png`)).catch((err) =>
        console.log(`        (screenshot ${name} not taken: ${err.message})`)),
  }
}

const text = (driver, id) => driver.execute(
  'const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null', [`[data-testid="${id}"]`])

export const checks = [
  {
    name: 'dashboard shows the totals the headless harness computes for the captured sessions',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await screenChecks.dashboard(h)
      const expected = fixture.headlessDashboard.overview
      // Each total card reads its label, then the count as the page formats it.
      for (const [id, key] of [['sessions', 'sessionCount'], ['tool-calls', 'toolCallCount'], ['memory', 'memoryArtifactCount']]) {
        const shown = await text(driver, `dashboard-total-${id}`)
        const count = new Intl.NumberFormat('en-US').format(expected[key])
        assert.ok(shown.endsWith(count) && !/\d/.test(shown.slice(0, -count.length)),
          `total ${id}: shows "${shown}", the harness counts ${expected[key]}`)
      }
    },
  },
  {
    name: 'sessions page lists every captured session',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/sessions')
      const ids = fixture.headlessDashboard.recentSessions.map((s) => s.id)
      assert.ok(ids.length > 0)
      const shown = await driver.until('the captured sessions in the list', async () => {
        const rows = await driver.execute(`return [...document.querySelectorAll('[data-testid^="users-table-row-"]')]
          .map((e) => e.dataset.testid.replace('users-table-row-', ''))`)
        return ids.every((id) => rows.includes(id)) ? rows : null
      }, { timeoutMs: WAIT_MS, intervalMs: 500 })
      // A handful of sessions: the list holds them all in the document.
      assert.equal(new Set(shown).size, fixture.headlessDashboard.overview.sessionCount, `rows ${shown.join(', ')}`)
      const title = await text(driver, `users-table-cell-${ids[0]}-title`)
      assert.ok(title, `the row of ${ids[0]} has a title`)
      await h.screenshot('screen-sessions')
    },
  },
  {
    name: 'session detail of a real session renders its overview, tools, conversation and analysis tabs',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      // A session with tool calls, so the tools and conversation tabs have rows to draw.
      const session = fixture.headlessDashboard.recentSessions.find((s) => Number(s.toolCalls ?? s.toolCallCount) > 0)
        ?? fixture.headlessDashboard.recentSessions[0]
      await open(driver, `/sessions/${encodeURIComponent(session.id)}`, 'session-detail-title')
      await h.getByTestId('session-detail-facts').waitFor()
      await h.getByTestId('overview-token-analysis').waitFor()
      await h.screenshot('session-detail-overview')
      const tabs = [
        ['tools', '[data-testid="session-tools-view"]'],
        ['conversation', '[data-testid="conversation-row"]'],
        ['analysis', '[data-testid="session-analysis-tab"]'],
      ]
      for (const [tab, shows] of tabs) {
        await h.getByTestId(`session-detail-tab-${tab}`).click()
        await driver.until(`the ${tab} tab to show ${shows}`, () => driver.execute(
          `const el = document.querySelector(arguments[0]); return !!el && !el.closest('[hidden]')`, [shows]),
        { timeoutMs: WAIT_MS, intervalMs: 300 })
        await h.screenshot(`session-detail-${tab}`)
      }
      const detail = okValue(await driver.invoke('get_session_detail_snapshot', { sessionId: session.id }), 'get_session_detail_snapshot')
      const title = await text(driver, 'session-detail-title')
      assert.ok(title && (!detail.session?.title || title.includes(detail.session.title.trim().slice(0, 20))),
        `title "${title}" for the session titled "${detail.session?.title}"`)
    },
  },
  {
    name: 'settings show both analysis limits; a saved limit is what the native side stores',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await screenChecks.settingsLimits(h)
      const before = okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state')
      const budget = before.analysisEventBudgetMb === 256 ? 384 : 256
      await h.getByTestId('settings-event-budget-input').fill(budget)
      await h.getByTestId('settings-event-budget-save').click()
      await driver.until('the saved budget in the bootstrap state', async () =>
        okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state').analysisEventBudgetMb === budget,
      { timeoutMs: WAIT_MS, intervalMs: 500 })
      // A fresh page reads the stored value back into the field; reload from the root document.
      await open(driver, '/')
      await driver.execute("window.__beforeReload = true; location.reload()")
      await driver.until('the reloaded page', () => driver.execute('return !window.__beforeReload'), { timeoutMs: WAIT_MS })
      await driver.waitForPage()
      await h.open('/settings')
      await driver.until('the stored budget in the field after a reload', async () =>
        (await h.getByTestId('settings-event-budget-input').inputValue()) === String(budget), { timeoutMs: WAIT_MS })
      assert.equal(okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state').conversationOutputCharCap,
        before.conversationOutputCharCap, 'the other limit is left alone')
      await h.getByTestId('settings-event-budget-input').fill(before.analysisEventBudgetMb)
      await h.getByTestId('settings-event-budget-save').click()
      await driver.until('the budget restored', async () =>
        okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state').analysisEventBudgetMb === before.analysisEventBudgetMb,
      { timeoutMs: WAIT_MS, intervalMs: 500 })
    },
  },
]
