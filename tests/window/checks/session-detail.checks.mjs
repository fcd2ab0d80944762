// The session detail screen in the real window on the long session the harness generated beside
// the real ones (2,000 turns, 5,000 tool calls): every tab renders, the conversation scrolls to the
// last turn keeping only the visible rows (plus overscan) in the document, and a long tool output
// opens in its dialog and copies.
import assert from 'node:assert/strict'
import { okValue } from '../envelope.mjs'
import { open, text, WAIT_MS, windowHandle } from '../page-handle.mjs'
import { SCROLL_STEP_SCRIPT } from '../../../web/e2e/support/scroll-step.mjs'

// What the conversation draws beyond the rows on screen: its overscan on each side, and one row
// more while a step's measurements settle.
const OVERSCAN = 5
const SLACK = 2 * OVERSCAN + 2
const LARGE_OUTPUT_BYTES = 10240
// A step of several screens: software rendering under Xvfb paints a frame in a tenth of a second or
// more, and the count is taken at each of some two hundred positions down the whole list.
const STEP_PX = 12000

const rowsNow = (driver) => driver.execute(`const rows = [...document.querySelectorAll('[data-testid="conversation-row"]')];
  return { count: rows.length, last: Math.max(-1, ...rows.map((r) => Number(r.getAttribute('data-index')))) }`)

// Scrolls the page body step by step for up to `budgetMs`, counting at every step the rows in the
// document against those on screen. Each count waits for the step's scroll event and the frame after
// it, so it sees what the page drew for that position, however slowly a loaded machine draws.
// Resolves with the worst step and whether the end is reached.
const SCROLL_STEPS = `
  const [step, budgetMs] = arguments
  const done = arguments[arguments.length - 1]
  const el = document.querySelector('[data-testid="desktop-main-body"]')
  const top = el.getBoundingClientRect().top
  const out = { frames: 0, maxRows: 0, maxExcess: 0, worstAt: null, blankAt: null, atEnd: false, ms: 0, maxStepMs: 0 }
  const t0 = performance.now()
  let last = t0
  const tick = () => {
    // Each step's time, from the move to the frame after it (reported, never asserted).
    const now = performance.now()
    if (out.frames > 0) out.maxStepMs = Math.max(out.maxStepMs, now - last)
    last = now
    out.ms = now - t0
    const rows = [...document.querySelectorAll('[data-testid="conversation-row"]')]
    const onScreen = rows.filter((r) => {
      const b = r.getBoundingClientRect()
      return b.bottom > top && b.top < innerHeight
    }).length
    out.maxRows = Math.max(out.maxRows, rows.length)
    if (rows.length - onScreen > out.maxExcess) {
      out.maxExcess = rows.length - onScreen
      out.worstAt = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight, frame: out.frames }
    }
    if (!onScreen && out.blankAt === null) out.blankAt = el.scrollTop
    out.atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 2
    if (out.atEnd || performance.now() - t0 > budgetMs) return done(out)
    // Near the end, one screen at a time: the last turns are measured as they come into view,
    // as a reader scrolling down sees them.
    const left = el.scrollHeight - el.clientHeight - el.scrollTop
    out.frames++
    window.__scrollThenFrame(el, left < step + el.clientHeight ? Math.max(1, Math.floor(el.clientHeight * 0.8)) : step, tick)
  }
  requestAnimationFrame(tick)`

async function dismissNotices(driver) {
  await driver.until('the notices dismissed', () => driver.execute(`
    const buttons = [...document.querySelectorAll('[data-testid="app-toast-dismiss"], [aria-label="Dismiss feedback prompt"]')]
    buttons.forEach((b) => b.click())
    return buttons.length === 0`), { timeoutMs: WAIT_MS, intervalMs: 300 })
}

// A notice that arrives while the dialog is open can still cover the button: the press is tried
// again with the notices moved out of the pointer's way (not dismissed: that would close the dialog).
async function pressCopy(driver) {
  const selector = '[data-testid="tool-output-dialog-copy"]'
  try {
    await driver.clickElement(selector)
  } catch (err) {
    if (!/intercepted/.test(err.message)) throw err
    await driver.execute(`document.querySelectorAll('[data-testid^="app-toast-"]').forEach((e) => (e.style.pointerEvents = 'none', e.style.visibility = 'hidden'))`)
    await driver.clickElement(selector)
  }
}

export const checks = [
  {
    name: 'a 2,000-turn / 5,000-call session: every tab renders; the conversation scrolls to the last turn with only visible rows drawn',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const large = fixture.largeSession
      // The window captures at start-up; the session is there once the native side answers for it.
      const detail = await driver.until('the long session in the store', async () => {
        const envelope = await driver.invoke('get_session_detail_snapshot', { sessionId: large.id })
        return envelope?.ok ? envelope.value : null
      }, { timeoutMs: WAIT_MS, intervalMs: 500 })
      assert.equal(Number(detail.session?.toolCalls ?? detail.session?.toolCallCount), large.calls, 'the store counts every call')

      await open(driver, `/sessions/${encodeURIComponent(large.id)}`, 'session-detail-title')
      await h.getByTestId('overview-token-analysis').waitFor()
      const facts = await driver.until('the facts line', () => text(driver, 'session-detail-facts'), { timeoutMs: WAIT_MS })
      assert.match(facts, /Tool calls: 5,?000/, `facts: ${facts}`)
      await h.screenshot('session-detail-large-overview')

      await h.getByTestId('session-detail-tab-conversation').click()
      await h.getByTestId('session-turn-block').waitFor()
      assert.equal(await h.getByTestId('session-conversation-scroller').getAttribute('data-virtual'), 'true', 'virtual mode')
      const top = await rowsNow(driver)
      assert.ok(top.count > 0 && top.count < 30, `rows drawn at the top: ${top.count}`)

      // Through every turn in slices of a few seconds each, so no single script call runs long.
      await driver.execute(SCROLL_STEP_SCRIPT)
      let worst = { maxRows: 0, maxExcess: 0, worstAt: null, blankAt: null }
      let frames = 0
      let scrollMs = 0
      let maxStepMs = 0
      const deadline = Date.now() + 5 * WAIT_MS
      for (let atEnd = false; !atEnd;) {
        assert.ok(Date.now() < deadline, `the end of the conversation not reached after ${frames} steps`)
        const slice = await driver.executeAsync(SCROLL_STEPS, [STEP_PX, 4000])
        frames += slice.frames
        scrollMs += slice.ms
        maxStepMs = Math.max(maxStepMs, slice.maxStepMs)
        atEnd = slice.atEnd
        worst = {
          maxRows: Math.max(worst.maxRows, slice.maxRows),
          maxExcess: Math.max(worst.maxExcess, slice.maxExcess),
          worstAt: slice.maxExcess > worst.maxExcess ? slice.worstAt : worst.worstAt,
          blankAt: worst.blankAt ?? slice.blankAt,
        }
      }
      console.log(`        scrolled ${large.turns} turns in ${frames} steps of up to ${STEP_PX} px (${Math.round(scrollMs)} ms, ${Math.round(scrollMs / Math.max(1, frames))} ms a step, the longest ${Math.round(maxStepMs)} ms): at most ${worst.maxRows} rows in the document, ${worst.maxExcess} beyond those on screen`)
      assert.equal(worst.blankAt, null, `a turn is on screen at every step (blank at ${worst.blankAt})`)
      assert.ok(worst.maxExcess <= SLACK, `at most ${SLACK} rows beyond those on screen, saw ${worst.maxExcess} at ${JSON.stringify(worst.worstAt)}`)
      // The last rows are measured once drawn; the end may move a little until they are.
      const end = await driver.until('the last turn drawn', async () => {
        await driver.execute(`const el = document.querySelector('[data-testid="desktop-main-body"]'); el.scrollTop = el.scrollHeight`)
        const now = await rowsNow(driver)
        return now.last === large.turns - 1 ? now : null
      }, { timeoutMs: WAIT_MS, intervalMs: 300 })
      assert.ok(end.count < 30, `rows at the end: ${end.count}`)
      assert.equal(await h.getByTestId('session-conversation-scroller').getAttribute('data-virtual'), 'true', 'still virtual at the end')
      await h.screenshot('session-detail-large-conversation-end')

      await h.getByTestId('session-detail-tab-analysis').click()
      await h.getByTestId('session-analysis-tab').waitFor()
      await h.screenshot('session-detail-large-analysis')

      // The tools tab last: it draws every one of the 5,000 calls, which the scrolling and the
      // screenshots above should not have to carry.
      await h.getByTestId('session-detail-tab-tools').click()
      let summary = null
      await driver.until('the tools summary to count the calls', async () => {
        summary = await text(driver, 'session-tools-summary')
        return /Tool calls\s*5,?000/.test(summary ?? '')
      }, { timeoutMs: WAIT_MS, intervalMs: 300 }).catch((err) => {
        throw new Error(`${err.message}; the summary reads ${JSON.stringify(summary)}`)
      })
      await h.screenshot('session-detail-large-tools')
    },
  },
  {
    name: 'a long tool output of the 2,000-turn session opens in the dialog and its copy button copies it',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const large = fixture.largeSession
      // The last turn carries a 200 KB output; the dialog shows what the conversation answer holds of it.
      const conversation = okValue(await driver.invoke('get_session_conversation', { sessionId: large.id }), 'get_session_conversation')
      const turns = conversation.turns ?? conversation
      const lastTurn = turns.at(-1)
      const call = (lastTurn.toolCalls ?? []).find((c) => Number(c.outputByteSize) > LARGE_OUTPUT_BYTES)
      assert.ok(call, `the last turn has a long output: ${JSON.stringify((lastTurn.toolCalls ?? []).map((c) => c.outputByteSize))}`)

      // A fresh detail screen: the tabs visited by the check before stay mounted on the same route.
      await open(driver, '/sessions', 'session-browser-view')
      await open(driver, `/sessions/${encodeURIComponent(large.id)}`, 'session-detail-title')
      // The frame's notices (start-up errors of subsystems still to come, the feedback prompt) sit
      // over the lower right corner where the dialog's Copy button is; answer them first, as a
      // user would, since a press outside the open dialog would close it.
      await dismissNotices(driver)
      await h.getByTestId('session-detail-tab-conversation').click()
      await h.getByTestId('session-turn-block').waitFor()
      const turnSel = `[data-turn-id="${lastTurn.turnId}"]`
      await driver.until('the last turn drawn', async () => {
        await driver.execute(`const el = document.querySelector('[data-testid="desktop-main-body"]'); el.scrollTop = el.scrollHeight`)
        return driver.execute('return !!document.querySelector(arguments[0])', [turnSel])
      }, { timeoutMs: WAIT_MS, intervalMs: 300 })
      const itemSel = `${turnSel} [data-testid="tool-call-item"][data-call-id="${call.callId}"]`
      // The turn's activity opens on a press of its summary; the row may be drawn anew while the
      // last rows are measured, so press until the call shows.
      await driver.until('the call in the opened turn activity', () => driver.execute(
        `const item = document.querySelector(arguments[0]); if (item) return true;
         const details = document.querySelector(arguments[1]);
         if (details && !details.open) details.querySelector(':scope > summary').click();
         return false`, [itemSel, `${turnSel} details[data-section="Turn Activity"]`]), { timeoutMs: WAIT_MS, intervalMs: 500 })
      await h.locator(`${itemSel} > button`).click()
      await h.locator(`${itemSel} [data-testid="tool-call-view-full-output"]`).click()
      await h.getByTestId('tool-output-dialog').waitFor()
      const shown = await driver.until('the output in the dialog', () => driver.execute(
        `const el = document.querySelector('[data-testid="tool-output-dialog-text"]');
         return el && el.textContent.length ? { length: el.textContent.length, elements: el.children.length } : null`),
      { timeoutMs: WAIT_MS })
      assert.equal(shown.length, call.output.length, 'the dialog shows the whole output the conversation holds')
      assert.equal(shown.elements, 0, 'as text, no elements')
      await h.screenshot('session-detail-large-output-dialog')

      // Record what the copy handler hands the clipboard, then press Copy as a user would: the
      // clipboard wants a user gesture, which a script-dispatched click is not.
      await driver.execute(`const clip = navigator.clipboard;
        const write = clip.writeText.bind(clip);
        window.__copied = null;
        clip.writeText = (t) => write(t).then((v) => { window.__copied = { length: t.length, ok: true }; return v },
          (err) => { window.__copied = { length: t.length, ok: false, error: String(err) }; throw err })`)
      await pressCopy(driver)
      const copied = await driver.until('the copy handler to write the clipboard', () => driver.execute('return window.__copied'),
        { timeoutMs: WAIT_MS, intervalMs: 200 })
      assert.deepEqual(copied, { length: call.output.length, ok: true }, 'the whole output is written to the clipboard')

      await h.getByTestId('tool-output-dialog-close').click()
      await h.getByTestId('tool-output-dialog').waitFor({ state: 'detached' })
      // Read the clipboard back by pasting it into a field of our own, through the driver's keyboard.
      await driver.execute(`const area = document.createElement('textarea');
        area.id = '__paste_target'; area.style.cssText = 'position:fixed;top:0;left:0;width:200px;height:40px;z-index:99999';
        document.body.appendChild(area); area.focus()`)
      await driver.pressControl('v')
      const pasted = await driver.until('the pasted clipboard', () => driver.execute(
        `return document.getElementById('__paste_target').value.length`), { timeoutMs: 10000, intervalMs: 200 }).catch(() => 0)
      await driver.execute(`document.getElementById('__paste_target')?.remove()`)
      assert.equal(pasted, call.output.length, 'the clipboard holds the whole output')
    },
  },
]
