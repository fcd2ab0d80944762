// Whole-page audits: an accessibility scan of every route, Vue's own warnings
// on a development build, and the speed figures of long lists (measured and
// written to perf.json, not asserted: a busy machine must not fail the run).
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { AxeBuilder } from '@axe-core/playwright'

const ROUTES = ['/', '/sessions', '/projects', '/threads', '/sessions/abc', '/settings', '/accounts', '/design-lab']

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function settle(page, route, baseUrl) {
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('active-account-menu-name').waitFor()
  await page.waitForTimeout(400)
}

// The anchor of the boot figure: a plain document that draws the same rows, from the same
// fixture, as a table, with nothing of the page's frame or libraries.
const PLAIN_ROWS_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>rows</title></head>
<body><table><tbody id="rows"></tbody></table>
<script>
  const body = document.getElementById('rows')
  for (const row of window.__QUORVANE_BROWSER_FIXTURES__.sessionBrowserSnapshot.sessions) {
    const tr = document.createElement('tr')
    tr.dataset.testid = 'users-table-row-' + row.id
    for (const value of [row.title, row.projectName, row.providerLabel, new Date(row.updatedAt).toLocaleString(), row.totalTokens.toLocaleString(), row.toolCalls]) {
      const td = document.createElement('td')
      td.textContent = String(value)
      tr.append(td)
    }
    body.append(tr)
  }
</script></body></html>`

function sessionRows(n) {
  const repos = ['quorvane', 'ledger-api', 'marketing-site', 'infra', 'docs']
  return Array.from({ length: n }, (_, i) => ({
    id: `s-${i}`,
    title: `Session ${i} ${['fix build', 'memory hygiene', 'tool usage', 'refactor capture'][i % 4]}`,
    projectName: repos[i % repos.length],
    providerLabel: 'OpenAI / plus',
    updatedAt: new Date(Date.parse('2026-04-03T10:00:00Z') - i * 61_000).toISOString(),
    totalTokens: (i * 7919) % 900_000,
    toolCalls: i % 50,
  }))
}

export const checks = [
  {
    name: 'no serious or critical accessibility violation on any route',
    async run({ page, baseUrl }) {
      const found = []
      for (const route of ROUTES) {
        await settle(page, route, baseUrl)
        const result = await new AxeBuilder({ page }).analyze()
        for (const v of result.violations) {
          if (v.impact !== 'serious' && v.impact !== 'critical') continue
          found.push(`${route} ${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
        }
      }
      expect(found.length === 0, `violations:\n${found.join('\n')}`)
    },
  },
  {
    name: 'open popovers and dialogs pass the accessibility scan too',
    async run({ page, baseUrl }) {
      const found = []
      const scan = async (label, include) => {
        const result = await new AxeBuilder({ page }).include(include).analyze()
        for (const v of result.violations) {
          if (v.impact === 'serious' || v.impact === 'critical') found.push(`${label} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(' | ')}`)
        }
      }
      await settle(page, '/', baseUrl)
      await page.getByTestId('app-header-codex-accounts').click()
      await page.getByTestId('app-header-codex-accounts-panel').waitFor()
      await scan('accounts panel', '[data-testid="app-header-codex-accounts-popover"]')
      await page.keyboard.press('Escape')
      await settle(page, '/sessions', baseUrl)
      await page.getByTestId('list-filter-trigger').click().catch(() => {})
      if (await page.getByTestId('list-filter-popover').count()) await scan('filter picker', '[data-testid="list-filter-popover"]')
      await page.keyboard.press('Escape')
      await page.getByTestId('users-display-options-trigger').click()
      await page.getByTestId('users-display-options-popover').waitFor()
      await scan('display options', '[data-testid="users-display-options-popover"]')
      expect(found.length === 0, `violations:\n${found.join('\n')}`)
    },
  },
  {
    name: 'no Vue warning on any route (development build)',
    async run({ context }) {
      const { createServer } = await import('vite')
      const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
      const server = await createServer({ root, logLevel: 'silent', server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false } })
      await server.listen()
      const address = server.httpServer.address()
      const devUrl = `http://127.0.0.1:${address.port}`
      const page = await context.newPage()
      const warnings = []
      page.on('console', (msg) => {
        if (msg.text().includes('[Vue warn]')) warnings.push(`${page.url()}: ${msg.text().split('\n')[0]}`)
      })
      try {
        for (const route of ROUTES) {
          await page.goto(`${devUrl}${route}`)
          await page.getByTestId('active-account-menu-name').waitFor({ timeout: 120_000 })
          await page.waitForTimeout(500)
        }
        // The overlays render only when opened.
        await page.getByTestId('app-header-notification-center').click()
        await page.getByTestId('app-header-codex-accounts').click()
        await page.waitForTimeout(300)
      } finally {
        await page.close().catch(() => {})
        await server.close()
      }
      expect(warnings.length === 0, `Vue warnings:\n${[...new Set(warnings)].join('\n')}`)
    },
  },
  {
    name: 'speed: boot to the first row of 2,000 sessions; sort and search of 10,000 rows (reported)',
    async run({ page, baseUrl, outDir, context }) {
      const figures = {}
      // Boot: from navigation start to the first table row in the document.
      await page.goto(`${baseUrl}/design-lab`)
      await page.evaluate(() => localStorage.clear())
      await page.addInitScript((rows) => {
        window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions: rows } }
        window.__longTasks = []
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration))
        }).observe({ type: 'longtask', buffered: true })
        new MutationObserver((_m, observer) => {
          if (document.querySelector('[data-testid^="users-table-row-"]')) {
            window.__firstRowAt = performance.now()
            observer.disconnect()
          }
        }).observe(document, { childList: true, subtree: true })
      }, sessionRows(2000))
      await page.route(`${baseUrl}/plain-rows.html`, (route) => route.fulfill({ contentType: 'text/html', body: PLAIN_ROWS_PAGE }))
      // The page and its anchor take turns, so both see the same machine.
      const boots = []
      const plainBoots = []
      for (let i = 0; i < 3; i++) {
        for (const [url, into] of [[`${baseUrl}/sessions`, boots], [`${baseUrl}/plain-rows.html`, plainBoots]]) {
          await page.goto(url)
          await page.getByTestId('users-table-row-s-0').waitFor()
          into.push(
            await page.evaluate(() => ({
              firstRow: Math.round(window.__firstRowAt),
              longTasks: window.__longTasks,
              // The scripts fetched before the first row: their sizes as stored and when each had arrived.
              scripts: performance
                .getEntriesByType('resource')
                .filter((e) => new URL(e.name).pathname.endsWith('.js') && e.responseEnd <= window.__firstRowAt)
                .map((e) => ({ name: new URL(e.name).pathname, bytes: e.decodedBodySize, loadedAtMs: Math.round(e.responseEnd) })),
            })),
          )
        }
      }
      figures.bootToFirstRow2000 = boots
      figures.plainPageFirstRow2000 = plainBoots

      // Sort and search on 10,000 rows: from the press (or the moment the
      // typed query is applied) to the next frame, layout included.
      const big = await context.newPage()
      await big.addInitScript((rows) => {
        window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions: rows } }
        const original = window.setTimeout
        window.setTimeout = function (fn, ms, ...rest) {
          if (ms === 300 && typeof fn === 'function') {
            const wrapped = (...args) => {
              const start = performance.now()
              fn(...args)
              requestAnimationFrame(() => {
                void document.body.offsetHeight
                window.__searchFrames = [...(window.__searchFrames ?? []), Math.round(performance.now() - start)]
              })
            }
            return original.call(this, wrapped, ms, ...rest)
          }
          return original.call(this, fn, ms, ...rest)
        }
      }, sessionRows(10000))
      await big.goto(`${baseUrl}/sessions`)
      await big.getByTestId('users-table-row-s-0').waitFor()
      const sorts = []
      for (const column of ['totalTokens', 'updatedAt', 'title', 'totalTokens', 'updatedAt', 'title']) {
        sorts.push(
          await big.evaluate(
            (id) =>
              new Promise((resolve) => {
                const button = document.querySelector(`[data-testid="users-table-header-${id}"]`)
                const start = performance.now()
                button.click()
                requestAnimationFrame(() => {
                  void document.body.offsetHeight
                  resolve(Math.round(performance.now() - start))
                })
              }),
            column,
          ),
        )
      }
      figures.sort10000 = sorts
      const field = big.getByTestId('users-search-shell')
      await field.click()
      for (const query of ['memory', 'session 9', 'tool', 'x']) {
        await big.getByTestId('vezi-search-field-input').fill(query)
        await big.waitForTimeout(500)
      }
      figures.search10000 = await big.evaluate(() => window.__searchFrames ?? [])
      // Scrolling renders only the rows that enter the window.
      figures.scrollFrames10000 = await big.evaluate(async () => {
        const body = document.querySelector('[data-testid="desktop-main-body"]')
        const times = []
        for (let i = 1; i <= 20; i++) {
          const start = performance.now()
          body.scrollTop = i * 640
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
          times.push(Math.round(performance.now() - start))
        }
        return times
      })
      await big.close()
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
      figures.summary = {
        bootToFirstRowMs: median(boots.map((b) => b.firstRow)),
        plainPageFirstRowMs: median(plainBoots.map((b) => b.firstRow)),
        firstRowScriptKB: Math.round(boots.at(-1).scripts.reduce((sum, e) => sum + e.bytes, 0) / 1024),
        sortToNextFrameMs: median(sorts),
        searchToNextFrameMs: median(figures.search10000),
      }
      await writeFile(path.join(outDir, 'perf.json'), JSON.stringify(figures, null, 2))
      console.log(`        speed: ${JSON.stringify(figures.summary)}`)
    },
  },
]
