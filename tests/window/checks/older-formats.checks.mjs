// Sessions of older Codex versions in the real window: a Codex 0.40 editor session (its editor's
// context folded under the prompt) and a Codex Desktop 0.128 session (real files without turn
// ids) read as their prompts and answers, and a Codex 0.125 session lists its apply_patch edits
// and web searches; statuses follow exit codes, the dashboard's top commands name commands, and
// the sentiment card quotes only the user's words.
import assert from 'node:assert/strict'
import { okValue } from '../envelope.mjs'
import { open, text, WAIT_MS, windowHandle } from '../page-handle.mjs'

const EDITOR = '019982b8-3422-79e0-8b3b-05abaf4f3c3e'
const DESKTOP = '019e1695-0522-7c83-8b39-0dd379793f80'
const EDITS = '019e1626-7a30-7c21-9b1e-0125edc5ea01'

// The capture at start-up stores the sessions; each is there once the native side answers for it.
const stored = (driver, id) => driver.until(`session ${id} in the store`, async () => {
  const envelope = await driver.invoke('get_session_detail_snapshot', { sessionId: id })
  return envelope?.ok ? envelope.value : null
}, { timeoutMs: WAIT_MS, intervalMs: 500 })

// What each drawn turn shows as its prompt, and whether it offers to parse the session instead.
const TURNS = `return [...document.querySelectorAll('[data-testid="session-turn-block"]')].map((turn) => {
  const input = turn.querySelector('[data-testid="turn-human-input"]')
  const prompts = [...input.querySelectorAll('p.whitespace-pre-wrap')].map((p) => p.textContent.trim())
  const editorContext = [...input.querySelectorAll('[data-testid="turn-editor-context"]')]
  return { id: turn.dataset.turnId, prompts, noInput: /No input text available/.test(input.textContent),
    folded: editorContext.map((d) => ({ open: d.open, text: d.querySelector('pre')?.textContent ?? '' })) }
})`

async function conversation(driver, h, id, turnCount) {
  await open(driver, '/sessions', 'session-browser-view')
  await open(driver, `/sessions/${encodeURIComponent(id)}`, 'session-detail-title')
  await h.getByTestId('session-detail-tab-conversation').click()
  return driver.until(`${turnCount} turns drawn`, async () => {
    const turns = await driver.execute(TURNS)
    return turns.length === turnCount ? turns : null
  }, { timeoutMs: WAIT_MS, intervalMs: 300 })
}

// The tools tab's rows: operation, the command line (or arguments) under it, and the status badge.
const TOOL_ROWS = `return [...document.querySelectorAll('[data-testid^="session-tools-call-"]')]
  .filter((row) => row.tagName === 'ARTICLE')
  .map((row) => ({
    id: row.dataset.testid.replace('session-tools-call-', ''),
    operation: row.querySelector('code')?.textContent.trim(),
    line: row.querySelector('p.font-mono')?.textContent.trim(),
    status: [...row.querySelectorAll('span, div')].map((e) => e.textContent.trim().toLowerCase())
      .find((t) => t === 'success' || t === 'error' || t === 'unknown'),
  }))`

const SCROLL_BY = `const el = document.querySelector('[data-testid="desktop-main-body"]');
  const before = el.scrollTop; el.scrollTop = arguments[0] === null ? 0 : before + Math.floor(el.clientHeight * 0.7);
  return el.scrollTop + el.clientHeight >= el.scrollHeight - 2`

// The tools list draws only the rows near the screen: it is read a screen at a time, top to bottom.
async function toolRows(driver, h, count) {
  await h.getByTestId('session-detail-tab-tools').click()
  await driver.until('the tools summary to count the calls', async () =>
    new RegExp(`Tool calls\\s*${count}(?!\\d)`).test((await text(driver, 'session-tools-summary')) ?? ''), { timeoutMs: WAIT_MS, intervalMs: 300 })
  await driver.until('the first tool rows', async () => (await driver.execute(TOOL_ROWS)).length > 0, { timeoutMs: WAIT_MS, intervalMs: 300 })
  const seen = new Map()
  let atEnd = await driver.execute(SCROLL_BY, [null])
  for (let step = 0; step < 200; step++) {
    await new Promise((resolve) => setTimeout(resolve, 150))
    for (const row of await driver.execute(TOOL_ROWS)) if (row.status) seen.set(row.id, row)
    if (atEnd && seen.size >= count) break
    atEnd = await driver.execute(SCROLL_BY, [1])
  }
  await driver.execute(SCROLL_BY, [null])
  assert.equal(seen.size, count, `tool rows read: ${seen.size}`)
  return [...seen.values()]
}

// The frame's notices (start-up errors of subsystems still to come, the feedback prompt) cover the
// right of the screen: they are hidden for the screenshot and shown again, the state left as it was.
// `at` scrolls a part of the screen into view first.
async function screenshot(driver, h, name, at = null) {
  await driver.execute(`if (arguments[0]) document.querySelector(arguments[0])?.scrollIntoView({ block: 'start' });
    const style = document.createElement('style'); style.id = '__hidden_notices';
    style.textContent = '[data-slot="toast-container"], [data-slot="toast-container"] * { visibility: hidden !important }';
    document.head.appendChild(style)`, [at])
  await new Promise((resolve) => setTimeout(resolve, 300))
  await h.screenshot(name)
  await driver.execute(`document.getElementById('__hidden_notices')?.remove()`)
}

const tally = (rows, key) => rows.reduce((out, r) => ({ ...out, [r[key]]: (out[r[key]] ?? 0) + 1 }), {})

export const checks = [
  {
    name: 'a Codex 0.40 editor session reads as its prompt and answer, its shell calls as the commands they ran',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await stored(driver, EDITOR)
      const turns = await conversation(driver, h, EDITOR, 1)
      assert.equal(turns[0].noInput, false, 'the turn shows its prompt')
      // What the user typed comes first; the editor's context before it is folded away, kept whole.
      assert.match(turns[0].prompts.join('\n'), /^Evaluate @packages\/services/, `prompt: ${turns[0].prompts}`)
      assert.equal(turns[0].folded.length, 1, 'the editor context is one folded section')
      assert.equal(turns[0].folded[0].open, false, 'the editor context starts folded')
      assert.match(turns[0].folded[0].text, /^# Context from my IDE setup:/, `folded: ${turns[0].folded[0].text.slice(0, 80)}`)
      await screenshot(driver, h, 'older-editor-conversation', '[data-testid="session-turn-block"]')

      const rows = await toolRows(driver, h, 34)
      assert.deepEqual(tally(rows, 'status'), { success: 34 }, 'every call exited 0')
      assert.deepEqual(tally(rows, 'operation'), { sed: 23, ls: 5, cat: 3, rg: 2, find: 1 })
      assert.ok(rows.some((r) => r.line === "sed -n '1,200p' packages/services/src/createService.ts"), 'the command line is shown')
      await screenshot(driver, h, 'older-editor-tools', '[data-testid="session-tools-summary"]')
    },
  },
  {
    name: 'a Codex Desktop 0.128 session shows its three prompts; the sandbox-refused ps is an error',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await stored(driver, DESKTOP)
      const turns = await conversation(driver, h, DESKTOP, 3)
      const prompts = turns.map((t) => t.prompts.join('\n'))
      assert.match(prompts[0], /analyze trascript and summarzie action items/)
      assert.match(prompts[1], /^there is a need for nikita to draft demo scenario/)
      assert.match(prompts[2], /^use app tools to go to Analytics/)
      assert.ok(turns.every((t) => !t.noInput), 'no turn offers to parse the session')
      await screenshot(driver, h, 'older-desktop-conversation', '[data-testid="session-turn-block"]')

      const rows = await toolRows(driver, h, 38)
      assert.deepEqual(tally(rows, 'status'), { success: 34, error: 1, unknown: 3 })
      assert.equal(rows.find((r) => r.status === 'error')?.line, 'ps -ef | rg -i "Google Chrome|chrome.*remote|codemie|codemie-ui"')
      await screenshot(driver, h, 'older-desktop-tools', '[data-testid="session-tools-summary"]')
    },
  },
  {
    name: 'a Codex 0.125 session lists its edits and searches; the sentiment card quotes only what the user typed',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const detail = await stored(driver, EDITS)
      assert.equal(detail.session.toolCalls, 11)
      await open(driver, '/sessions', 'session-browser-view')
      await open(driver, `/sessions/${encodeURIComponent(EDITS)}`, 'session-detail-title')
      const moments = await driver.until('the sentiment card', () => text(driver, 'overview-sentiment'), { timeoutMs: WAIT_MS })
      assert.match(moments, /smooth_completion User signaled positive progress: Thanks, that works\./)
      assert.doesNotMatch(moments, /permissions instructions|frustration_peak/, `sentiment card: ${moments}`)
      await screenshot(driver, h, 'older-edits-overview', '[data-testid="overview-sentiment"]')

      const rows = await toolRows(driver, h, 11)
      const byOperation = (op) => rows.filter((r) => r.operation === op)
      assert.equal(byOperation('apply_patch').length, 3, 'three edits')
      assert.ok(byOperation('apply_patch').every((r) => r.status === 'success'))
      assert.equal(byOperation('web_search').length, 3, 'three searches')
      assert.ok(byOperation('web_search').some((r) => /sqlite fts5 bm25 rank query performance/.test(r.line)))
      assert.deepEqual(byOperation('npm test').map((r) => r.status), ['error', 'error', 'success'])
      // A successful sed printing a file that says "error:" is a success.
      assert.equal(rows.find((r) => r.line === "sed -n '1,60p' src/search/query.ts")?.status, 'success')
      await screenshot(driver, h, 'older-edits-tools', '[data-testid="session-tools-controls"]')

      const turns = await conversation(driver, h, EDITS, 2)
      assert.match(turns[1].prompts.join('\n'), /^Thanks, that works\./)
      const conversationAnswer = okValue(await driver.invoke('get_session_conversation', { sessionId: EDITS }), 'get_session_conversation')
      assert.deepEqual(conversationAnswer.map((t) => t.toolCalls.map((c) => c.toolName).filter((n) => n !== 'exec_command')),
        [['web_search', 'web_search', 'apply_patch', 'apply_patch'], ['web_search', 'apply_patch']])
      // The first turn's activity lists the searches and edits among its calls, in time order.
      const activity = `[data-turn-id="${turns[0].id}"] details[data-section="Turn Activity"]`
      const items = await driver.until('the first turn\'s activity open', () => driver.execute(
        `const details = document.querySelector(arguments[0]); if (!details) return null;
         if (!details.open) details.querySelector(':scope > summary').click();
         const items = [...details.querySelectorAll('[data-testid="tool-call-item"]')];
         return items.length === 9 ? items.map((i) => i.textContent.replace(/\\s+/g, ' ').trim()) : null`, [activity]),
      { timeoutMs: WAIT_MS, intervalMs: 300 })
      assert.equal(items.filter((t) => t.includes('apply_patch')).length, 2, items.join('\n'))
      assert.equal(items.filter((t) => t.includes('web_search')).length, 2, items.join('\n'))
      await screenshot(driver, h, 'older-edits-conversation', activity)
    },
  },
  {
    name: 'the dashboard\'s top commands name the commands older sessions ran, not "shell"',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await Promise.all([EDITOR, DESKTOP, EDITS].map((id) => stored(driver, id)))
      await open(driver, '/', 'dashboard-view')
      // The dashboard may have loaded before the capture stored these sessions: reload it until it counts them.
      const commands = await driver.until('top commands that include sed', async () => {
        const shown = await driver.execute(`return [...document.querySelectorAll('[data-testid="dashboard-command-row"] code')].map((c) => c.textContent.trim())`)
        if (shown.includes('sed')) return shown
        await open(driver, '/sessions', 'session-browser-view')
        await open(driver, '/', 'dashboard-view')
        return null
      }, { timeoutMs: WAIT_MS, intervalMs: 1000 })
      assert.ok(!commands.includes('shell'), `top commands: ${commands.join(', ')}`)
      // The card shows the first of the snapshot's commands, in its order.
      const expected = okValue(await driver.invoke('get_dashboard_snapshot'), 'get_dashboard_snapshot').topCommands.map((c) => c.command)
      assert.deepEqual(commands, expected.slice(0, commands.length))
      await screenshot(driver, h, 'older-dashboard-top-commands', '[data-testid="dashboard-top-commands"]')
    },
  },
]
