// The bridge between the page and the native side, through the real window.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { copyFile, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'

// The dashboard's total of sessions, once it shows one.
const shownSessionTotal = (driver) => driver.until('the dashboard total of sessions', () => driver.execute(
  `const el = document.querySelector('[data-testid="dashboard-total-sessions"]'); const m = el && /[\\d,]+$/.exec(el.textContent.trim());
   return m ? m[0] : null`), { timeoutMs: 60000 })

// Holds the check of the first screen, so its file runs before the others.
export const runsFirst = true

export const checks = [
  {
    // First of all checks: the window as a user starts it, before anything navigates.
    name: 'the window opens on the dashboard with the stored session count, at 1400x920 and 1100x780',
    async run({ driver, fixture, outDir }) {
      const start = await driver.execute(`return { href: location.href,
        current: document.querySelector('[aria-current="page"]')?.dataset.testid ?? null }`)
      assert.equal(start.href, 'quorvane://localhost/', 'the window loads the root of the page')
      await driver.until('the dashboard in the main region', () => driver.execute(
        `return !!document.querySelector('[data-testid="desktop-main-body"] [data-testid="dashboard-view"]')`), { timeoutMs: 60000 })
      const count = new Intl.NumberFormat('en-US').format(fixture.headlessDashboard.overview.sessionCount)
      try {
        for (const [width, height] of [[1400, 920], [1100, 780]]) {
          await driver.setWindowSize(width, height)
          assert.equal(await shownSessionTotal(driver), count, `the stored sessions at ${width}x${height}`)
          const frame = await driver.execute(`const body = document.querySelector('[data-testid="desktop-main-body"]');
            return { current: document.querySelector('[aria-current="page"]')?.dataset.testid ?? null,
                     sideways: body.scrollWidth - body.clientWidth, path: location.pathname }`)
          assert.deepEqual(frame, { current: 'sidebar-link-dashboard', sideways: 0, path: '/' }, `at ${width}x${height}`)
          await driver.screenshot(path.join(outDir, `window-first-screen-${width}x${height}.png`))
        }
      } finally {
        await driver.setWindowSize(1400, 920)
      }
    },
  },
  {
    name: 'the page is served from the app scheme and sees the shell',
    async run({ driver }) {
      const where = await driver.execute(`return { href: location.href, title: document.title,
        csp: !!document.querySelector('meta[http-equiv="Content-Security-Policy"]') }`)
      assert.match(where.href, /^quorvane:\/\/localhost\//)
      assert.equal(where.csp, true, 'the served document carries its content-security policy')
    },
  },
  {
    name: 'get_bootstrap_state and get_dashboard_snapshot answer with the captured data',
    async run({ driver, fixture }) {
      const boot = okValue(await driver.invoke('get_bootstrap_state'), 'get_bootstrap_state')
      assert.equal(boot.appName, 'Quorvane')
      assert.equal(boot.codexHome, fixture.codexHome)
      assert.ok(boot.databasePath.startsWith(path.join(fixture.home, '.local', 'share', 'com.dravik.quorvane.desktop')),
        boot.databasePath)
      const dash = okValue(await driver.invoke('get_dashboard_snapshot'), 'get_dashboard_snapshot')
      const expected = fixture.headlessDashboard.overview
      assert.ok(expected.sessionCount > 0 && fixture.sessionFiles.length > 0)
      assert.equal(dash.overview.sessionCount, expected.sessionCount)
      assert.ok(dash.overview.toolCallCount > 0, 'the real sessions hold tool calls')
      assert.deepEqual(dash.recentSessions.map((s) => s.id).sort(),
        fixture.headlessDashboard.recentSessions.map((s) => s.id).sort())
    },
  },
  {
    name: 'failures arrive inside the {ok:false} envelope with their text',
    async run({ driver }) {
      const cases = [
        [{ kind: 'cmd', name: 'get_session_detail_snapshot', args: {} },
          /^invalid args `sessionId` for command `get_session_detail_snapshot`: /],
        [{ kind: 'cmd', name: 'no_such_command', args: {} }, /^Command no_such_command not found$/],
        [{ kind: 'shell', name: 'opener.openUrl', args: { url: 'file:///etc/passwd' } }, /^not allowed to open /],
        [{ kind: 'shell', name: 'fs.readFile', args: {} }, /^shell operation fs.readFile is not allowed$/],
        [{ kind: 'eval', name: 'x' }, /^malformed message from the page/],
        [42, /^malformed message from the page/],
        // Posted as a value rather than as its text (a number: no object is built for it).
        [{ asValue: 42 }, /^malformed message from the page: a call must be its JSON text$/],
      ]
      for (const [message, text] of cases) {
        const envelope = message?.asValue ? await driver.callBridge(message.asValue, { asText: false }) : await driver.callBridge(message)
        assert.equal(envelope?.ok, false, `${JSON.stringify(message)} answered ${JSON.stringify(envelope)}`)
        assert.equal(typeof envelope.error, 'string')
        assert.match(envelope.error, text)
      }
      // The window still serves calls afterwards.
      okValue(await driver.invoke('get_storage_stats'), 'get_storage_stats after the failures')
    },
  },
  {
    name: 'shell facilities answer: app name and version, no update source',
    async run({ driver }) {
      assert.equal(okValue(await driver.shell('app.getName'), 'app.getName'), 'Quorvane')
      assert.match(okValue(await driver.shell('app.getVersion'), 'app.getVersion'), /^\d+\.\d+\.\d+/)
      // This build has no update source: the check says so rather than "no update".
      assert.deepEqual(okValue(await driver.shell('updater.check'), 'updater.check'), { configured: false })
    },
  },
  {
    name: 'an event emitted natively reaches a page listener',
    async run({ driver }) {
      // Record what the shell delivers to the page's event entry, then let the process sampler see
      // a new Codex process: it pushes "runtime-process-signal" when the running agents change.
      await driver.execute(`const shell = window.__QUORVANE_SHELL__;
        window.__received = [];
        const deliver = shell.emit;
        shell.emit = (name, payload) => { window.__received.push({ name, payload }); return deliver(name, payload); };`)
      const dir = await mkdtemp(path.join(tmpdir(), 'quorvane-fake-codex-'))
      const codex = path.join(dir, 'codex')
      await copyFile('/bin/sleep', codex)
      const child = spawn(codex, ['120'], { stdio: 'ignore' })
      try {
        const event = await driver.until('a runtime-process-signal event', async () => {
          const got = await driver.execute(`return window.__received.filter((e) => e.name === 'runtime-process-signal')`)
          return got.length ? got[got.length - 1] : null
        }, { timeoutMs: 45000, intervalMs: 500 })
        assert.equal(typeof event.payload, 'string', 'the payload travels as JSON text')
        assert.equal(typeof JSON.parse(event.payload), 'object')
      } finally {
        child.kill('SIGKILL')
        await rm(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'navigation to another origin is refused',
    async run({ driver }) {
      const before = await driver.execute('return location.href')
      await driver.execute(`window.__marker = 'still-here'; location.href = 'https://example.invalid/elsewhere';`)
      // A refused navigation leaves the same document in place; give a permitted one time to land.
      for (let i = 0; i < 8; i++) {
        await new Promise((r) => setTimeout(r, 250))
        const now = await driver.execute('return { href: location.href, marker: window.__marker }')
        assert.equal(now.href, before)
        assert.equal(now.marker, 'still-here')
      }
      okValue(await driver.invoke('get_storage_stats'), 'a call after the refused navigation')
    },
  },
  {
    name: 'screenshot of the window',
    async run({ driver, outDir }) {
      await driver.screenshot(path.join(outDir, 'window.png'))
    },
  },
  {
    name: 'local storage survives a restart of the application',
    async run({ driver, restart }) {
      await driver.execute(`localStorage.setItem('quorvane.desktop.e2e-probe', 'kept')`)
      await restart()
      const value = await driver.execute(`return localStorage.getItem('quorvane.desktop.e2e-probe')`)
      assert.equal(value, 'kept')
    },
  },
]
