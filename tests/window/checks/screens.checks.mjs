// The page's screens in the real window over the captured real sessions: the same test ids and
// shared screen checks as the browser preview, through a small page handle built on WebDriver
// script calls, with the native side's answers to compare against.
import assert from 'node:assert/strict'
import { okValue } from '../envelope.mjs'
import { open, text, WAIT_MS, windowHandle } from '../page-handle.mjs'
import { screenChecks } from '../../../web/e2e/screens.spec.mjs'

const browserSessions = async (driver) =>
  okValue(await driver.invoke('get_session_browser_snapshot'), 'get_session_browser_snapshot').sessions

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
    name: 'sessions page: the search narrows to the matching sessions; a vote is stored natively and undone',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const sessions = await browserSessions(driver)
      await screenChecks.sessionsList(h, {
        // The page searches these members of each session; the provider and originator labels it
        // also searches are not where a session's title shows up.
        expectRows: (query) => {
          const q = query.trim().toLowerCase()
          return sessions.filter((s) => [s.title, s.cwd, s.projectName, s.id]
            .some((v) => typeof v === 'string' && v.toLowerCase().includes(q))).map((s) => s.id)
        },
        onVote: (id, sentiment) => driver.until(`the native side to store the vote ${sentiment} for ${id}`, async () => {
          const session = (await browserSessions(driver)).find((s) => s.id === id)
          return (session?.sentimentVote?.sentiment ?? null) === sentiment
        }, { timeoutMs: WAIT_MS, intervalMs: 300 }),
      })
    },
  },
  {
    name: 'sessions page: "Analyze all" starts the sessions a search leaves, and is disabled when it leaves none',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      assert.equal(okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state').canAnalyze, true,
        'this window can analyse, so "Analyze all" can be pressed')
      const sessions = await browserSessions(driver)
      const query = sessions[0].id
      const matches = sessions.filter((s) => [s.title, s.cwd, s.projectName, s.id]
        .some((v) => typeof v === 'string' && v.toLowerCase().includes(query))).map((s) => s.id).sort()
      await h.open('/sessions')
      await h.locator('[data-testid^="users-table-row-"]').first().waitFor()
      // Starts are recorded and answered with the session's current state, so no analysis runs.
      await driver.execute(`const handler = window.webkit.messageHandlers.quorvane;
        const real = handler.postMessage.bind(handler);
        window.__started = [];
        handler.postMessage = (text) => {
          const m = JSON.parse(text);
          if (m && m.kind === 'cmd' && m.name === 'start_session_analysis') {
            window.__started.push(m.args.sessionId);
            return real(JSON.stringify({ ...m, name: 'get_session_analysis_state' }));
          }
          return real(text);
        };
        window.__restoreBridge = () => delete handler.postMessage;`)
      const rows = () => driver.execute(`return [...document.querySelectorAll('[data-testid^="users-table-row-"]')]
        .map((e) => e.dataset.testid.replace('users-table-row-', '')).sort()`)
      const analyzeAllEnabled = () => driver.execute(`return !document.querySelector('[data-testid="sessions-analyze-all"]').disabled`)
      const search = async (text) => {
        await h.getByTestId('users-search-shell').click()
        await h.locator('[data-testid="users-search-shell"] input').fill(text)
      }
      try {
        await search(query)
        await driver.until(`the rows matching ${query}`, async () => JSON.stringify(await rows()) === JSON.stringify(matches),
          { timeoutMs: WAIT_MS, intervalMs: 300 })
        await driver.until('"Analyze all" enabled', analyzeAllEnabled, { timeoutMs: WAIT_MS })
        await h.getByTestId('sessions-analyze-all').click()
        const started = await driver.until('the analyses of the matches started', async () => {
          const ids = await driver.execute('return [...window.__started].sort()')
          return ids.length >= matches.length ? ids : null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.deepEqual(started, matches, 'only the sessions the search left are started')

        await search('no-such-session-anywhere')
        await h.getByTestId('sessions-no-match').waitFor()
        assert.deepEqual(await rows(), [])
        assert.equal(await analyzeAllEnabled(), false, '"Analyze all" is disabled with nothing listed')
        assert.match(await text(driver, 'sessions-no-match'), /No sessions match/)
        await h.screenshot('screen-sessions-no-match')
      } finally {
        await driver.execute('window.__restoreBridge?.()')
        await h.locator('[data-testid="users-search-shell"] input').fill('')
      }
    },
  },
  {
    name: 'sessions page groups by project: a group row for each captured project',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const projects = new Set((await browserSessions(driver)).map((s) => s.projectName).filter(Boolean))
      assert.ok(projects.size > 0, 'the captured sessions name their projects')
      await screenChecks.sessionsGrouping(h, { expectGroups: [...projects].map((p) => `projectName:${p}`) })
    },
  },
  {
    name: 'session charts draw; a day bucket narrows the list to that day\'s sessions',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const sessions = await browserSessions(driver)
      // The local day of each session, as the page's day filter reads it.
      const days = await driver.execute(`return arguments[0].map((s) => {
          const stamp = [s.updatedAt, s.startedAt, s.importedAt].find((t) => t !== null && t !== undefined && t !== '')
          const d = new Date(Date.parse(String(stamp ?? '')))
          const pad = (n) => String(n).padStart(2, '0')
          return Number.isNaN(d.getTime()) ? null : d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate())
        })`, [sessions])
      const onDay = (key) => sessions.filter((_s, i) => days[i] === key).map((s) => s.id).sort()
      await screenChecks.sessionsCharts(h, {
        // The newest bucket holding captured sessions; on a clock far past the recorded runs none
        // does, and the newest (empty) day is checked to empty the list.
        day: (keys) => [...keys].reverse().find((k) => onDay(k).length > 0) ?? keys.at(-1),
        onDayFilter: (key) => driver.until(`the list to hold only the sessions of ${key}`, async () => {
          const shown = (await driver.execute(`return [...document.querySelectorAll('[data-testid^="users-table-row-"]')]
            .map((e) => e.dataset.testid.replace('users-table-row-', ''))`)).sort()
          const want = onDay(key)
          return shown.length === want.length && shown.every((id, i) => id === want[i]) && shown.length < sessions.length
        }, { timeoutMs: WAIT_MS, intervalMs: 300 }),
      })
      await driver.until('the sentiment chart to draw', () => driver.execute(
        `return !!document.querySelector('[data-testid="session-sentiment-card"] canvas, [data-testid="session-sentiment-card"] svg')`),
      { timeoutMs: WAIT_MS })
      await h.screenshot('screen-sessions-sentiment')
      await h.getByTestId('session-chart-mode-usage').click()
    },
  },
  {
    name: 'session detail of a real session renders its overview, tools, conversation and analysis tabs',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      // A session with tool calls, so the tools and conversation tabs have rows to draw.
      const real = fixture.headlessDashboard.recentSessions.filter((s) => s.id !== fixture.largeSession.id)
      const session = real.find((s) => Number(s.toolCalls ?? s.toolCallCount) > 0) ?? real[0]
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
    name: 'session detail: a path without a break in a key moment wraps inside its card, at 1400x920 and 1100x780',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const { sessionId, unbroken } = fixture.longPath
      // A fresh detail screen on its overview: the route keeps the tab an earlier check left open.
      await open(driver, '/sessions', 'session-browser-view')
      await open(driver, `/sessions/${encodeURIComponent(sessionId)}`, 'session-detail-title')
      await h.getByTestId('session-detail-tab-overview').click()
      await driver.until('the key moment quoting the path, on screen', () => driver.execute(
        `const card = document.querySelector('[data-testid="overview-sentiment"]');
         return !!card && card.getClientRects().length > 0 && card.textContent.includes(arguments[0])`,
        [unbroken.slice(0, 60)]), { timeoutMs: WAIT_MS, intervalMs: 300 })
      try {
        for (const [width, height] of [[1400, 920], [1100, 780]]) {
          await driver.setWindowSize(width, height)
          const overflow = await driver.execute(`const body = document.querySelector('[data-testid="desktop-main-body"]');
            const card = document.querySelector('[data-testid="overview-sentiment"]');
            return { page: body.scrollWidth - body.clientWidth, card: card.scrollWidth - card.clientWidth }`)
          assert.deepEqual(overflow, { page: 0, card: 0 }, `sideways overflow at ${width}x${height}`)
          await h.screenshot(`session-detail-long-path-${width}x${height}`)
        }
      } finally {
        await driver.setWindowSize(1400, 920)
      }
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
