// A small W3C WebDriver client for WebKitWebDriver driving the real application window: it starts
// the driver on a free loopback port, opens a session that launches the application binary with
// --automation, and offers the calls the window checks need. Every wait polls with a deadline.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { writeFile } from 'node:fs/promises'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

export class WindowDriver {
  constructor({ driverBinary, appBinary, env, log = () => {} }) {
    this.driverBinary = driverBinary
    this.appBinary = appBinary
    this.env = env
    this.log = log
    this.driver = null
    this.base = null
    this.sessionId = null
  }

  async start({ timeoutMs = 60000 } = {}) {
    const port = await freePort()
    this.base = `http://127.0.0.1:${port}`
    // The application inherits the driver's environment: the temporary HOME reaches it this way.
    this.driver = spawn(this.driverBinary, [`--port=${port}`], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] })
    this.driver.stdout.on('data', (d) => this.log(`[driver] ${d}`))
    this.driver.stderr.on('data', (d) => this.log(`[driver] ${d}`))
    await this.until('the driver to listen', async () => {
      try {
        const res = await fetch(`${this.base}/status`)
        return res.ok
      } catch {
        return false
      }
    }, { timeoutMs })
  }

  async request(method, path, body, { timeoutMs = 120000 } = {}) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const json = await res.json().catch(() => ({}))
    if (!res.ok) {
      const v = json.value || {}
      throw new Error(`${method} ${path}: ${res.status} ${v.error || ''} ${v.message || ''}`.trim())
    }
    return json.value
  }

  // Launches the application; the session's window is the application's one window.
  async openSession() {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.appBinary, args: ['--automation'] } },
      },
    })
    this.sessionId = value.sessionId
    return value
  }

  async closeSession() {
    if (!this.sessionId) return
    const id = this.sessionId
    this.sessionId = null
    await this.request('DELETE', `/session/${id}`, undefined, { timeoutMs: 30000 }).catch((err) => this.log(`${err}\n`))
  }

  async stop() {
    await this.closeSession()
    if (this.driver && this.driver.exitCode === null) {
      this.driver.kill('SIGTERM')
      await Promise.race([new Promise((r) => this.driver.once('exit', r)), sleep(5000)])
      if (this.driver.exitCode === null) this.driver.kill('SIGKILL')
    }
  }

  // Runs `script` (a function body) in the page; its return value comes back.
  execute(script, args = []) {
    return this.request('POST', `/session/${this.sessionId}/execute/sync`, { script, args })
  }

  // Runs `script` with a callback as its last argument; what it is called with comes back.
  executeAsync(script, args = []) {
    return this.request('POST', `/session/${this.sessionId}/execute/async`, { script, args })
  }

  // One call over the page bridge, as the page's own module makes it (the message's JSON text, or
  // with { asText: false } the value itself): the parsed envelope. An object message gets a call
  // number of the driver's own; its answer comes through the page's answer function, which this
  // wraps so the page's own calls go on reaching the page.
  callBridge(message, { asText = true } = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const shell = window.__QUORVANE_SHELL__;
       if (!shell.__driverCalls) {
         const calls = new Map();
         const own = shell.answer;
         shell.answer = (id, raw) => {
           const settle = calls.get(id);
           if (settle) { calls.delete(id); settle(raw) } else if (typeof own === 'function') own(id, raw);
         };
         shell.__driverCalls = calls;
         shell.__driverNext = 1e15;
       }
       let message = arguments[0];
       const finish = (raw) => done(typeof raw === 'string' ? JSON.parse(raw) : raw);
       if (message && typeof message === 'object' && !Array.isArray(message) && !('id' in message)) {
         const id = ++shell.__driverNext;
         message = { id, ...message };
         shell.__driverCalls.set(id, finish);
       }
       const posted = arguments[1] ? JSON.stringify(message) : message;
       Promise.resolve(window.webkit.messageHandlers.quorvane.postMessage(posted))
         .then((raw) => { if (raw !== undefined && raw !== null) finish(raw) }, (err) => done({ thrown: String(err) }));`,
      [message, asText],
    )
  }

  invoke(name, args = {}) {
    return this.callBridge({ kind: 'cmd', name, args })
  }

  shell(name, args = {}) {
    return this.callBridge({ kind: 'shell', name, args })
  }

  // A press the way a user's would, through the driver's own input: the page sees a user
  // gesture, which script-dispatched events are not (the clipboard asks for one).
  async clickElement(selector) {
    const found = await this.request('POST', `/session/${this.sessionId}/element`, { using: 'css selector', value: selector })
    const id = found[Object.keys(found).find((k) => k.startsWith('element-'))]
    await this.request('POST', `/session/${this.sessionId}/element/${id}/click`, {})
  }

  // Moves the driver's pointer to the window's top left corner, away from every control, so the
  // next press on a control comes without a hover before it.
  async movePointerAway() {
    await this.request('POST', `/session/${this.sessionId}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, x: 0, y: 0 }] }],
    })
    await this.request('DELETE', `/session/${this.sessionId}/actions`).catch(() => {})
  }

  // Presses one key (a WebDriver key value, "\uE007" for Enter) through the driver's keyboard.
  async pressKey(key) {
    await this.request('POST', `/session/${this.sessionId}/actions`, {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    })
    await this.request('DELETE', `/session/${this.sessionId}/actions`).catch(() => {})
  }

  // Presses `key` with Control held, through the driver's keyboard.
  async pressControl(key) {
    const ctrl = '\uE009'
    await this.request('POST', `/session/${this.sessionId}/actions`, {
      actions: [{
        type: 'key',
        id: 'keyboard',
        actions: [{ type: 'keyDown', value: ctrl }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: ctrl }],
      }],
    })
    await this.request('DELETE', `/session/${this.sessionId}/actions`).catch(() => {})
  }

  // WebKitWebDriver captures the window with the next frame the page presents, and a page with
  // nothing left to draw presents none: the capture then waits for minutes. A one-pixel element that
  // keeps changing while the capture runs gives it that frame. A loaded machine can still take longer
  // than the driver's deadline: a failed capture is tried once more with longer deadlines.
  async screenshot(file) {
    await this.execute(`if (!document.getElementById('__capture_tick')) {
        const tick = document.createElement('div');
        tick.id = '__capture_tick';
        tick.setAttribute('aria-hidden', 'true');
        tick.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
        tick.animate([{ opacity: 0.01 }, { opacity: 0.02 }], { duration: 100, iterations: Infinity, direction: 'alternate' });
        tick.style.background = 'rgb(0 0 0)';
        document.body.appendChild(tick);
      }`).catch(() => {})
    let png
    try {
      png = await this.request('GET', `/session/${this.sessionId}/screenshot`)
    } catch (err) {
      this.log(`screenshot retried after: ${err.message}\n`)
      await this.request('POST', `/session/${this.sessionId}/timeouts`, { script: 300000, pageLoad: 300000 }).catch(() => {})
      png = await this.request('GET', `/session/${this.sessionId}/screenshot`, undefined, { timeoutMs: 300000 })
    } finally {
      await this.execute(`document.getElementById('__capture_tick')?.remove()`).catch(() => {})
    }
    await writeFile(file, Buffer.from(png, 'base64'))
  }

  // Resizes the window (when it is not at that size already) and waits until the page has laid
  // out at the new size.
  async setWindowSize(width, height) {
    const rect = await this.request('GET', `/session/${this.sessionId}/window/rect`)
    if (rect.width !== width || rect.height !== height) {
      await this.request('POST', `/session/${this.sessionId}/window/rect`, { width, height })
    }
    await this.until(`the page laid out at ${width}x${height}`, () => this.executeAsync(
      `const [w, h] = arguments; const done = arguments[arguments.length - 1];
       requestAnimationFrame(() => requestAnimationFrame(() => done(innerWidth === w && innerHeight === h)))`, [width, height]),
    { timeoutMs: 30000 })
  }

  // Polls `probe` until it returns a truthy value, which is returned. A wait that ends without one
  // fails naming what it waited for and what the window showed then: the address, open dialogs,
  // toasts, the start of the main region and the elements matching `shows` (CSS selectors).
  async until(what, probe, { timeoutMs = 30000, intervalMs = 250, shows = [] } = {}) {
    const deadline = Date.now() + timeoutMs
    let last
    while (Date.now() < deadline) {
      try {
        const value = await probe()
        if (value) return value
      } catch (err) {
        last = err
      }
      await sleep(intervalMs)
    }
    const screen = await this.screenSummary(shows)
    throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${last.message}` : ''}` +
      (screen ? `\nthe window showed: ${screen}` : ''))
  }

  // One line per thing the page shows, for a failure message; null without a page to ask.
  async screenSummary(selectors = []) {
    if (!this.sessionId) return null
    const lines = await this.request('POST', `/session/${this.sessionId}/execute/sync`, {
      script: `const clip = (t, n) => { t = (t || '').replace(/\\s+/g, ' ').trim(); return t.length > n ? t.slice(0, n) + '…' : t; };
        const describe = (el, n) => JSON.stringify(clip(el.innerText ?? el.textContent, n)) +
          (el.disabled || el.getAttribute('aria-disabled') === 'true' ? ' (disabled)' : '') +
          (el.title ? ' titled ' + JSON.stringify(el.title) : '');
        const out = ['address ' + location.pathname];
        for (const sel of arguments[0]) {
          const all = [...document.querySelectorAll(sel)];
          if (!all.length) out.push(sel + ': none');
          for (const el of all.slice(0, 5)) out.push(sel + ': ' + describe(el, 200));
        }
        for (const el of document.querySelectorAll('[role="dialog"], [role="alertdialog"]')) out.push('dialog: ' + describe(el, 300));
        for (const el of document.querySelectorAll('[data-testid="app-toast-info"], [data-testid="app-toast-error"], [data-testid="app-toast-success"]'))
          out.push(el.dataset.testid + ': ' + describe(el, 200));
        const main = document.querySelector('[data-testid="desktop-main-body"]') || document.body;
        if (main) out.push('main region: ' + describe(main, 600));
        return out;`,
      args: [selectors],
    }, { timeoutMs: 15000 }).catch((err) => [`(not readable: ${err.message})`])
    return Array.isArray(lines) ? lines.join('\n  ') : null
  }

  // The page has booted inside the shell: the bridge installed its emit and the app mounted.
  waitForPage(options) {
    return this.until('the page to boot inside the shell', () =>
      this.execute(`const s = window.__QUORVANE_SHELL__;
        return !!(s && typeof s.emit === 'function' && document.querySelector('#app > *'));`),
      { timeoutMs: 90000, ...options },
    )
  }
}
