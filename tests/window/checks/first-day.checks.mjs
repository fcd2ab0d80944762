// A new user's first day, each check in a Codex home of its own (the six sessions the real Codex
// CLI wrote for this project, dated yesterday so they fall inside every chart range): the first
// visit to Sessions shows the token usage at once, an open session detail follows the file Codex
// appends to, and on a laptop's 1366x768 screen (an X server of that size beside the suite's) the
// window opens inside the screen. The application is started again as the suite's afterwards.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { appendFile, cp, mkdir, mkdtemp, readdir, readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS } from '../page-handle.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const generated = path.resolve(here, '..', '..', 'fixtures', 'realdata', 'codex-sessions', 'generated-codex-0.177.3')
const EXEC_ID = '01a27b3c-14a0-7541-bb16-b3b76edc986b'
const BODY = '[data-testid="desktop-main-body"]'

async function sessionFiles(dir) {
  const out = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name)
    if (entry.isDirectory()) out.push(...(await sessionFiles(p)))
    else if (entry.name.startsWith('rollout-') && entry.name.endsWith('.jsonl')) out.push(p)
  }
  return out
}

// A HOME whose Codex home holds the six real sessions, their days moved to yesterday.
async function smallHome() {
  const home = await mkdtemp(path.join(tmpdir(), 'quorvane-first-day-'))
  const yesterday = new Date(Date.now() - 86400000).toISOString().slice(0, 10)
  const files = []
  for (const run of await readdir(generated)) {
    const sessions = path.join(generated, run, 'codex-home', 'sessions')
    for (const file of await sessionFiles(sessions).catch(() => [])) {
      const target = path.join(home, '.codex', path.relative(path.join(generated, run, 'codex-home'), file))
      await mkdir(path.dirname(target), { recursive: true })
      await writeFile(target, (await readFile(file, 'utf8')).replace(/2026-12-1[56]T/g, `${yesterday}T`))
      files.push(target)
    }
  }
  assert.equal(files.length, 6, 'the six real sessions')
  return { home, files }
}

// Runs `body` in a fresh application on a home of its own, then goes back to the suite's.
async function inSmallHome(ctx, body) {
  const small = await smallHome()
  await ctx.restart({ env: { HOME: small.home } })
  try {
    await body(small)
  } finally {
    await ctx.restart()
  }
}

const compact = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 })
const count = new Intl.NumberFormat('en-US')

// The exec session's one turn again as a second turn: new turn and call ids, a new prompt, its
// token counts on top of the first turn's and its times a minute later.
async function appendTurn(file) {
  const lines = (await readFile(file, 'utf8')).trim().split('\n').map((l) => JSON.parse(l))
  const start = lines.findIndex((l) => l.type === 'turn_context')
  const totals = [...lines].reverse().find((l) => l.payload?.type === 'token_count')?.payload.info.total_token_usage
  const turn = lines.slice(start).map((line) => {
    const shifted = { ...line, timestamp: new Date(Date.parse(line.timestamp) + 60000).toISOString() }
    if (shifted.payload?.type === 'token_count' && shifted.payload.info?.total_token_usage) {
      const usage = shifted.payload.info.total_token_usage
      for (const key of Object.keys(usage)) usage[key] += totals[key] ?? 0
    }
    return JSON.stringify(shifted)
      .replaceAll('01a27b3c-14fe-7b12-93e5-f7bdce4338d2', '01a27b3c-14fe-7b12-93e5-00000000a2a2')
      .replaceAll('call_mock_', 'call_again_')
      .replaceAll('"msg_1"', '"msg_again_1"')
      .replaceAll('"rs_1"', '"rs_again_1"')
      .replaceAll('"fc_1"', '"fc_again_1"')
      .replaceAll('Run a shell command that prints hello', 'Run it once more')
  })
  await appendFile(file, `${turn.join('\n')}\n`)
}

// What the open detail shows: the header's facts, the Overview total, the turns drawn, the tab and the scroll.
const DETAIL_STATE = `const facts = document.querySelector('[data-testid="session-detail-facts"]')?.textContent ?? '';
  return { facts, total: document.querySelector('[data-testid="token-tile-Total"] [data-testid="token-tile-value"]')?.textContent?.trim() ?? null,
    turns: document.querySelectorAll('[data-testid="session-turn-block"]').length,
    prompts: [...document.querySelectorAll('[data-testid="turn-human-input"]')].map((e) => e.textContent),
    tab: document.querySelector('[data-testid^="session-detail-tab-"][data-state="active"]')?.dataset.testid ?? null,
    loading: !!document.querySelector('[data-testid="session-detail-loading"], [data-testid="session-conversation-loading"]'),
    scrollTop: document.querySelector('${BODY}').scrollTop }`

// An X server of its own size, on a display number it picks; stop() ends it.
async function screenOf(width, height) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] })
  const display = await new Promise((resolve, reject) => {
    let seen = ''
    server.stdio[3].on('data', (chunk) => {
      seen += chunk
      if (seen.includes('\n')) resolve(`:${seen.trim()}`)
    })
    server.once('error', reject)
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it named its display`)))
  })
  return {
    display,
    async stop() {
      if (server.exitCode !== null) return
      const gone = new Promise((resolve) => server.once('exit', resolve))
      server.kill('SIGTERM')
      await gone
    },
  }
}

const windowRect = (driver) => driver.request('GET', `/session/${driver.sessionId}/window/rect`)

export const checks = [
  {
    name: 'the first visit to Sessions in a home of six sessions shows their token usage (7d and 30d)',
    async run(ctx) {
      const { driver, outDir } = ctx
      await inSmallHome(ctx, async () => {
        const usage = okValue(await driver.invoke('get_session_browser_snapshot'), 'get_session_browser_snapshot').tokenUsage
        assert.ok(usage.ranges['7d'].sessionCount > 0, 'the sessions fall inside the last seven days')
        await driver.setWindowSize(1400, 920)
        await open(driver, '/sessions', 'session-browser-view')
        for (const range of ['7d', '30d']) {
          if (range !== '7d') await driver.execute(`document.querySelector('[data-testid="session-usage-range-${range}"]').click()`)
          const expected = usage.ranges[range]
          // The summary's parts are spaced by the layout, not by text: compared without spaces.
          const want = `${compact.format(expected.totalTokens)}tokens·${count.format(expected.sessionCount)}sessions`
          const shown = await driver.until(`the ${range} usage in the card`, async () => {
            const s = await driver.execute(`const card = document.querySelector('[data-testid="session-usage-card"]');
              if (!card || card.querySelector('[data-testid="session-usage-skeleton"]')) return null;
              return { summary: card.querySelector('[data-testid="session-usage-total"]').parentElement.textContent.replace(/\\s+/g, ''),
                chart: !!card.querySelector('[data-testid="token-usage-chart"] canvas, [data-testid="token-usage-chart"] svg') }`)
            return s && s.chart && s.summary === want ? s : null
          }, { timeoutMs: WAIT_MS, intervalMs: 300 }).catch(async (err) => {
            const s = await driver.execute(`return document.querySelector('[data-testid="session-usage-card"]')?.textContent`)
            throw new Error(`${err.message}; the card reads "${s}", the native answer "${want}"`)
          })
          assert.equal(shown.summary, want)
          await driver.screenshot(path.join(outDir, `window-first-day-usage-${range}-1400.png`))
        }
        await driver.setWindowSize(1100, 780)
        await driver.screenshot(path.join(outDir, 'window-first-day-usage-30d-1100.png'))
      })
    },
  },
  {
    name: 'an open session detail follows the file Codex appends to, keeping its tab and scroll',
    async run(ctx) {
      const { driver, outDir } = ctx
      await inSmallHome(ctx, async ({ files }) => {
        const file = files.find((f) => f.includes(EXEC_ID))
        const before = okValue(await driver.invoke('get_session_detail_snapshot', { sessionId: EXEC_ID }), 'the detail').session
        await driver.setWindowSize(1100, 780)
        await open(driver, `/sessions/${EXEC_ID}`, 'session-detail-view')
        await driver.clickElement('[data-testid="session-detail-tab-conversation"]')
        const shown = await driver.until('the conversation drawn', async () => {
          const s = await driver.execute(`return (() => {${DETAIL_STATE}})()`)
          return s.turns > 0 && !s.loading ? s : null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.ok(shown.facts.includes(`Tool calls: ${count.format(before.toolCalls)}`), shown.facts)
        await driver.execute(`const b = document.querySelector('${BODY}'); b.scrollTop = Math.min(240, b.scrollHeight - b.clientHeight)`)
        const scrolled = await driver.execute(`return document.querySelector('${BODY}').scrollTop`)

        await appendTurn(file)
        const after = await driver.until('the stored second turn', async () => {
          const s = okValue(await driver.invoke('get_session_detail_snapshot', { sessionId: EXEC_ID }), 'the detail').session
          return s.toolCalls > before.toolCalls ? s : null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        const followed = await driver.until('the open detail to take in the second turn', async () => {
          const s = await driver.execute(`return (() => {${DETAIL_STATE}})()`)
          return s.facts.includes(`Tool calls: ${count.format(after.toolCalls)}`) && s.turns === shown.turns + 1 ? s : null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.equal(followed.tab, 'session-detail-tab-conversation')
        assert.ok(followed.prompts.some((p) => p.includes('Run it once more')), 'the appended prompt is drawn')
        assert.ok(Math.abs(followed.scrollTop - scrolled) <= 2, `scroll kept: ${scrolled} then ${followed.scrollTop}`)
        await driver.screenshot(path.join(outDir, 'window-first-day-follow-conversation-1100.png'))
        await driver.clickElement('[data-testid="session-detail-tab-overview"]')
        const total = await driver.execute(`return (() => {${DETAIL_STATE}})()`)
        assert.equal(total.total, count.format(after.totalTokens))
        assert.notEqual(after.totalTokens, before.totalTokens)
      })
    },
  },
  {
    name: 'on a 1366x768 screen the window opens inside it and cannot be held larger than it',
    async run(ctx) {
      const { driver, outDir } = ctx
      const screen = await screenOf(1366, 768)
      try {
        const small = await smallHome()
        await ctx.restart({ env: { HOME: small.home, DISPLAY: screen.display } })
        const opened = await windowRect(driver)
        const page = await driver.execute('return [innerWidth, innerHeight]')
        assert.ok(opened.width <= 1366 && opened.height <= 768, `opens at ${opened.width}x${opened.height}`)
        assert.ok(opened.width >= 1300 && opened.height >= 680, `uses the screen: ${opened.width}x${opened.height}`)
        assert.deepEqual(page, [opened.width, opened.height])
        await driver.screenshot(path.join(outDir, 'window-first-day-1366x768.png'))
        // Asked smaller than the smallest size: the width stops at its configured minimum, which
        // the screen has room for; the height at one the screen holds.
        await driver.request('POST', `/session/${driver.sessionId}/window/rect`, { width: 900, height: 500 })
        const smallest = await driver.until('the window at its smallest', async () => {
          const r = await windowRect(driver)
          return r.width < opened.width || r.height < opened.height ? r : null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.equal(smallest.width, 1100)
        assert.ok(smallest.height <= 768 && smallest.height > 500, `smallest height ${smallest.height}`)
      } finally {
        await ctx.restart()
        await screen.stop()
      }
    },
  },
]
