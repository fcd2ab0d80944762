// The sessions list as a user keeps it open: a session Codex writes while the window is open
// appears without leaving the screen, and the list keeps where the user was; the default columns
// fit the card at both window sizes. Screenshots of the screens on every Codex version's session
// are written beside the other records (window-live-*.png), with the time the detail's tabs take
// to draw their first call and turn (live-figures.json; a record, never a check).
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'

// It writes a session into the Codex home: the checks that compare the screens with the home as
// the harness captured it at start run before it.
export const runsLast = true

const SIZES = [[1400, 920], [1100, 780]]
const BODY = '[data-testid="desktop-main-body"]'

// What the list shows of itself: its rows, the scroll position, whether the table scrolls
// sideways, and where the vote and row actions of the first row are against the card.
const LIST_STATE = `const body = document.querySelector('${BODY}');
  const viewport = document.querySelector('[data-testid="users-table-scroll-viewport"]');
  const rows = [...document.querySelectorAll('[data-testid^="users-table-row-"]')].map((e) => e.dataset.testid.slice('users-table-row-'.length));
  const first = rows[0];
  const inside = (sel) => { const el = document.querySelector(sel); if (!el || !viewport) return null;
    const r = el.getBoundingClientRect(), v = viewport.getBoundingClientRect(); return r.left >= v.left - 1 && r.right <= v.right + 1; };
  const cut = [...document.querySelectorAll('[data-testid^="users-table-header-"] span.truncate')]
    .filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent.trim());
  return { rows, scrollTop: body.scrollTop, sideways: viewport ? viewport.scrollWidth - viewport.clientWidth : null,
    vote: first ? inside('[data-testid="session-vote-positive-' + first + '"]') : null,
    actions: first ? inside('[data-testid="users-table-row-' + first + '"] [data-testid="users-table-cell-row-actions"]') : null,
    headers: [...document.querySelectorAll('[data-testid^="users-table-header-"] span.truncate')].map((s) => s.textContent.trim()),
    cut, header: getComputedStyle(document.querySelector('[data-testid="users-table-header"]')).backgroundColor }`

// A session as Codex writes it, under a new id: the exec run's file with its ids replaced.
async function writeNewSession(sessionFiles, id) {
  const files = sessionFiles.filter((f) => f.includes('01a27b3c-14a0-7541-bb16-b3b76edc986b'))
  assert.ok(files.length, 'the exec run is in the fixture home')
  const source = files[0]
  const text = (await readFile(source, 'utf8'))
    .replaceAll('01a27b3c-14a0-7541-bb16-b3b76edc986b', id)
    .replaceAll('call_mock_', 'call_live_')
    .replaceAll('Run a shell command that prints hello', 'A session written while the window is open')
  const target = path.join(path.dirname(source), path.basename(source).replace('01a27b3c-14a0-7541-bb16-b3b76edc986b', id))
  await writeFile(target, text)
  return target
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export const checks = [
  {
    name: 'a session Codex writes while the Sessions list is open appears in it; scroll and selection stay',
    async run({ driver, fixture }) {
      await driver.setWindowSize(1400, 920)
      await open(driver, '/sessions', 'session-browser-view')
      const before = await driver.until('the list drawn', async () => {
        const s = await driver.execute(`return (() => {${LIST_STATE}})()`)
        return s.rows.length ? s : null
      }, { timeoutMs: WAIT_MS, intervalMs: 300 })
      const picked = before.rows[1] ?? before.rows[0]
      await driver.execute(`document.querySelector('[data-testid="users-table-selection-toggle-' + arguments[0] + '"]').click();
        document.querySelector('${BODY}').scrollTop = 420`, [picked])
      await sleep(300)
      const scrolled = await driver.execute(`return document.querySelector('${BODY}').scrollTop`)
      const id = '01a27d10-0000-7000-8000-00000000c0de'
      await writeNewSession(fixture.sessionFiles, id)
      // The watcher stores it and tells the page; the list loads again by itself.
      const after = await driver.until('the new session in the open list', async () => {
        const s = await driver.execute(`return (() => {${LIST_STATE}})()`)
        return s.rows.includes(id) ? s : null
      }, { timeoutMs: WAIT_MS, intervalMs: 300 })
      assert.ok(Math.abs(after.scrollTop - scrolled) <= 2, `scroll kept: ${scrolled} then ${after.scrollTop}`)
      const selected = await driver.execute(
        `return document.querySelector('[data-testid="users-table-selection-toggle-' + arguments[0] + '"]')?.dataset.state`, [picked])
      assert.equal(selected, 'all', `the row ${picked} stays selected`)
      okValue(await driver.invoke('get_session_detail_snapshot', { sessionId: id }), 'the new session is stored')
    },
  },
  {
    name: 'the sessions table fits its card at 1400x920 and 1100x780: vote and row actions in view, headers whole and opaque',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      try {
        for (const [width, height] of SIZES) {
          await driver.setWindowSize(width, height)
          await open(driver, '/sessions', 'session-browser-view')
          const s = await driver.until('the list drawn', async () => {
            const state = await driver.execute(`return (() => {${LIST_STATE}})()`)
            return state.rows.length ? state : null
          }, { timeoutMs: WAIT_MS, intervalMs: 300 })
          assert.ok(s.sideways !== null && s.sideways <= 1, `at ${width}: the table scrolls ${s.sideways}px sideways`)
          assert.equal(s.vote, true, `at ${width}: the first row's vote is inside the card`)
          assert.equal(s.actions, true, `at ${width}: the first row's actions are inside the card`)
          assert.deepEqual(s.cut, [], `at ${width}: headers cut ${s.cut.join(', ')}`)
          assert.ok(s.headers.includes('Session') && s.headers.includes('Sentiment'), `at ${width}: ${s.headers.join(', ')}`)
          assert.ok(!/rgba\(.*, 0(\.\d+)?\)$/.test(s.header) && !/\/ 0\.\d+\)$/.test(s.header), `at ${width}: header background ${s.header}`)
          await driver.execute(`document.querySelector('[data-testid="users-table-header"]')?.scrollIntoView({ block: 'start' })`)
          await h.screenshot(`live-sessions-table-${width}x${height}`)
        }
      } finally {
        await driver.setWindowSize(1400, 920)
      }
    },
  },
  {
    name: 'screens of every Codex version\'s session at 1400x920 and 1100x780, and the detail tabs\' first paint',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const figures = {}
      const sessions = okValue(await driver.invoke('get_session_browser_snapshot'), 'browser').sessions
      const versions = new Map()
      for (const s of sessions) {
        const detail = okValue(await driver.invoke('get_session_detail_snapshot', { sessionId: s.id }), s.id).session
        const key = `${detail.cliVersion}-${detail.originator}-${detail.parentRelation ?? 'own'}`
        if (s.id !== fixture.largeSession.id && !versions.has(key)) versions.set(key, s.id)
      }
      const tabFirstPaint = async (tab, ready) => driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         const t0 = performance.now();
         const el = document.querySelector('[data-testid="session-detail-tab-' + arguments[0] + '"]');
         el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
         el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
         el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, pointerType: 'mouse' }));
         el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
         el.click();
         const check = () => document.querySelector(arguments[1]) ? requestAnimationFrame(() => done(Math.round(performance.now() - t0))) : setTimeout(check, 5);
         check();`, [tab, ready])
      try {
        for (const [width, height] of SIZES) {
          await driver.setWindowSize(width, height)
          await open(driver, '/', 'dashboard-view')
          await sleep(800)
          await h.screenshot(`live-dashboard-${width}x${height}`)
          for (const [key, id] of versions) {
            const tag = `${key.replace(/[^a-z0-9.-]+/gi, '_')}-${width}`
            await open(driver, `/sessions/${encodeURIComponent(id)}`, 'session-detail-title')
            // The detail opens on the tab last used; the overview is pressed first.
            await tabFirstPaint('overview', '[data-testid="session-detail-tab-overview"][data-state="active"]')
            await sleep(500)
            await h.screenshot(`live-detail-${tag}-overview`)
            const tools = await tabFirstPaint('tools', 'article[data-testid^="session-tools-call-"], [data-testid="session-tools-view"] .border-dashed')
            await driver.execute(`document.querySelector('[data-testid="session-detail-tabs"]')?.scrollIntoView({ block: 'start' })`)
            await sleep(400)
            await h.screenshot(`live-detail-${tag}-tools`)
            // A session without turns of its own (a fork made by a thread check) shows the empty state.
            const conversation = await tabFirstPaint('conversation',
              '[data-testid="session-turn-block"], [data-testid="session-conversation-empty"], [data-testid="session-conversation-error"]')
            // The first turn's activity open, to show its calls as they read.
            await driver.execute(`const turn = [...document.querySelectorAll('[data-testid="session-turn-block"]')]
              .find((t) => [...t.querySelectorAll('details > summary')].some((s) => /Turn Activity/.test(s.textContent)));
              [...(turn?.querySelectorAll('details:not([open]) > summary') ?? [])].find((s) => /Turn Activity/.test(s.textContent))?.click()`)
            await sleep(500)
            await driver.execute(`document.querySelector('[data-testid="session-detail-tabs"]')?.scrollIntoView({ block: 'start' })`)
            await h.screenshot(`live-detail-${tag}-conversation`)
            void tools
            void conversation
          }
        }
        // The long session's tabs, each opened on a freshly mounted detail: click to its first call and turn.
        const large = fixture.largeSession.id
        const firstCall = okValue(await driver.invoke('get_session_tools_snapshot', { sessionId: large }), 'tools').toolCalls[0].callId
        const firstTurn = okValue(await driver.invoke('get_session_conversation', { sessionId: large }), 'conversation')[0].turnId
        for (const [width, height] of SIZES) {
          await driver.setWindowSize(width, height)
          for (let run = 0; run < 3; run++) {
            const figure = {}
            for (const [tab, ready] of [['tools', `[data-testid="session-tools-call-${firstCall}"]`],
              ['conversation', `[data-testid="session-turn-block"][data-turn-id="${firstTurn}"]`]]) {
              await open(driver, '/sessions', 'session-browser-view')
              await open(driver, `/sessions/${encodeURIComponent(large)}`, 'session-detail-title')
              await sleep(300)
              figure[tab] = await tabFirstPaint(tab, ready)
            }
            figures[`long-session-${width}-run${run + 1}`] = figure
          }
        }
      } finally {
        await driver.setWindowSize(1400, 920)
        figures.loadAverage = (await readFile('/proc/loadavg', 'utf8').catch(() => '')).split(' ').slice(0, 3).join(' ')
        await writeFile(path.join(outDir, 'live-figures.json'), JSON.stringify(figures, null, 2))
      }
    },
  },
]
