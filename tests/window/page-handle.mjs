// A small page handle for the real window, shaped like the part of a Playwright page the shared
// screen checks use (open, getByTestId, locator, evaluate, screenshot), built on WebDriver script
// calls. Locators wait for their element before acting.
import path from 'node:path'

export const WAIT_MS = 60000

// Runs `body` with `el` bound to the first element matching `selector`; null when none matches.
const onElement = (driver, selector, body, arg) =>
  driver.execute(`const el = document.querySelector(arguments[0]); if (!el) return null; ${body}`, [selector, arg])

export function locator(driver, selector) {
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
    // Runs `fn(el, arg)` in the page on the first match; its (awaited) result comes back.
    async evaluate(fn, arg) {
      await attached()
      const out = await driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         const el = document.querySelector(arguments[0]);
         Promise.resolve((${fn.toString()})(el, arguments[1])).then(done, (err) => done({ thrown: String(err) }));`,
        [selector, arg === undefined ? null : arg],
      )
      if (out && out.thrown) throw new Error(`${selector}: ${out.thrown}`)
      return out
    },
  }
}

// Moves inside the page through its own router, as a link would.
// `ready` is the test id the screen shows once mounted.
// The router takes history moves only once its first navigation is done, and that navigation
// puts its own address back: until the page shows the route, the move is made again.
export async function open(driver, route, ready = 'desktop-main-content') {
  const move = `history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: {} }));`
  await driver.execute(move, [route])
  await driver.until(`the page at ${route}`, async () => {
    if (await driver.execute(`return location.pathname === arguments[0] && !!document.querySelector(arguments[1])`, [route, `[data-testid="${ready}"]`]))
      return true
    if (await driver.execute(`return location.pathname !== arguments[0]`, [route])) await driver.execute(move, [route])
    return false
  }, { timeoutMs: WAIT_MS })
}

export function windowHandle(driver, outDir) {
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

export const text = (driver, id) => driver.execute(
  'const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null', [`[data-testid="${id}"]`])
