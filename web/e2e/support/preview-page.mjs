// Helpers the screen checks share: they take a page handle (open, getByTestId, locator, evaluate,
// screenshot), which headless Chromium and the real window both provide.
import path from 'node:path'

export const WAIT_MS = 60_000

export function expect(cond, message) {
  if (!cond) throw new Error(message)
}

/** Runs `probe(arg)` in the page until it returns a truthy value, which is returned. */
export async function until(h, what, probe, arg = null, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const last = await h.evaluate(probe, arg)
    if (last && !last.thrown) return last
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last?.thrown ? `: ${last.thrown}` : ''}`)
    await h.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))))
  }
}

/** A page handle over a Playwright page that moves between routes inside the page, so the preview's state lives on. */
export function chromiumHandle(page, baseUrl, outDir) {
  return {
    open: async (route) => {
      if (!page.url().startsWith(baseUrl)) await page.goto(`${baseUrl}${route}`)
      else await page.evaluate((r) => {
        history.pushState({}, '', r)
        dispatchEvent(new PopStateEvent('popstate', { state: {} }))
      }, route)
      await page.waitForFunction((r) => location.pathname === r, route)
      await page.getByTestId('desktop-main-content').waitFor()
    },
    getByTestId: (id) => page.getByTestId(id),
    locator: (css) => page.locator(css),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    screenshot: (name) => page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: false }),
  }
}

/** Waits until every finite animation of the page has ended. */
export const settle = (page) =>
  page.evaluate(() => Promise.all(document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)))
