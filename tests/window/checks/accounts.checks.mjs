// Accounts in the real window, driven through the Accounts screen: the live login in the fixture
// Codex home saved, a second imported, switched to, renamed and deleted; usage rows carry the
// reading of the loopback usage endpoint; the sign-in played through the recording browser of the
// fixture HOME; the OpenCode bridge connected by a pushing test client and a taken port refused.
// The sidebar card and the title-bar panel show the same remaining figure, and no toast names an
// account command.
import assert from 'node:assert/strict'
import { readFile, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, text, WAIT_MS, windowHandle } from '../page-handle.mjs'

const ACCOUNT_COMMANDS = [
  'get_codex_accounts_snapshot', 'capture_current_codex_account', 'import_codex_account_from_auth_file',
  'switch_codex_account', 'rename_codex_account', 'delete_codex_account', 'start_codex_oauth_login',
  'complete_codex_oauth_login', 'cancel_codex_oauth_login', 'refresh_codex_usage', 'refresh_codex_accounts_usage',
  'get_open_code_accounts_snapshot', 'add_open_code_account', 'delete_open_code_account', 'set_opencode_bridge_port',
]
const SIZES = [[1400, 920], [1100, 780]]

const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url')
const jwt = (claims) => `${b64({ alg: 'none', typ: 'JWT' })}.${b64(claims)}.sig`

/** A ChatGPT login as Codex writes it, its tokens valid for an hour. */
function chatgptLogin(email, accountId) {
  const exp = Math.floor(Date.now() / 1000) + 3600
  return JSON.stringify({
    OPENAI_API_KEY: null,
    tokens: {
      id_token: jwt({ email, exp, 'https://api.openai.com/auth': { chatgpt_account_id: accountId, chatgpt_plan_type: 'plus' } }),
      access_token: jwt({ exp }),
      refresh_token: `rt-${accountId}`,
      account_id: accountId,
    },
    last_refresh: new Date().toISOString(),
  })
}

// The browser's part: the issuer's page sends it back to the loopback callback with a code (the
// callback listens on 127.0.0.1, which "localhost" may not resolve to first here).
async function signInInBrowser(authUrl) {
  const authorized = await fetch(authUrl, { redirect: 'manual' })
  assert.equal(authorized.status, 302)
  const callback = authorized.headers.get('location').replace('http://localhost:', 'http://127.0.0.1:')
  const page = await fetch(callback)
  assert.equal(page.status, 200)
  return page.text()
}

const toastTexts = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid^="app-toast-"]')].map((e) => e.textContent || '')`)

async function noAccountCommandToasts(driver) {
  const named = (await toastTexts(driver)).filter((t) => ACCOUNT_COMMANDS.some((c) => t.includes(c)))
  assert.deepEqual(named, [], 'toasts naming an account command')
}

const textBecomes = (driver, id, test, what) => driver.until(what ?? `${id} to read as wanted`, async () => {
  const t = await text(driver, id)
  return t !== null && (test instanceof RegExp ? test.test(t) : t === test)
}, { timeoutMs: WAIT_MS, intervalMs: 300, shows: [`[data-testid="${id}"]`] })

const pressKey = (driver, id, key) => driver.execute(
  `const el = document.querySelector(arguments[0]);
   el.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[1], bubbles: true, cancelable: true })); return true`,
  [`[data-testid="${id}"]`, key])

/** The id of the saved Codex card whose name reads `name`. */
const savedCardId = (driver, name) => driver.until(`the saved card of ${name}`, () => driver.execute(
  `const el = [...document.querySelectorAll('[data-testid^="accounts-codex-account-"][data-testid$="-name"]')]
     .find((e) => e.textContent.trim() === arguments[0]);
   return el ? el.dataset.testid.replace(/^accounts-codex-account-/, '').replace(/-name$/, '') : null`, [name]),
{ timeoutMs: WAIT_MS, intervalMs: 300 })

async function shots(driver, h, name) {
  for (const [w, hgt] of SIZES) {
    await driver.setWindowSize(w, hgt).catch(() => {})
    await h.screenshot(`${name}-${w}x${hgt}`)
  }
  await driver.setWindowSize(SIZES[0][0], SIZES[0][1]).catch(() => {})
}

async function cleanCodex(driver, live) {
  const left = await driver.invoke('get_codex_accounts_snapshot')
  for (const a of left?.value?.accounts ?? []) await driver.invoke('delete_codex_account', { accountId: a.id })
  await rm(live, { force: true })
}

export const checks = [
  {
    name: 'the live login is saved, an imported one switched to, renamed and deleted on the Accounts screen, with the usage endpoint\'s reading',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const live = path.join(fixture.codexHome, 'auth.json')
      const dir = await mkdtemp(path.join(tmpdir(), 'quorvane-window-accounts-'))
      const other = path.join(dir, 'auth.json')
      try {
        await writeFile(live, chatgptLogin('window.live@example.com', 'acct-window-live'), { mode: 0o600 })
        await writeFile(other, chatgptLogin('window.other@example.com', 'acct-window-other'), { mode: 0o600 })
        await open(driver, '/accounts')
        // Not saved yet: the live login is shown with the warning and no rename.
        await textBecomes(driver, 'accounts-codex-current-email', 'window.live@example.com')
        await h.getByTestId('accounts-codex-current-unmanaged').waitFor()

        await h.getByTestId('accounts-codex-add').click()
        await h.getByTestId('accounts-add-tab-current').click()
        await h.getByTestId('accounts-add-capture-name').fill('Window live')
        await h.getByTestId('accounts-add-capture-submit').click()
        await h.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
        await textBecomes(driver, 'accounts-codex-current-name', 'Window live')

        await h.getByTestId('accounts-codex-add').click()
        await h.getByTestId('accounts-add-tab-import').click()
        await h.getByTestId('accounts-add-import-name').fill('Window other')
        await h.getByTestId('accounts-add-import-path').fill(other)
        await h.getByTestId('accounts-add-import-submit').click()
        await h.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
        const otherId = await savedCardId(driver, 'Window other')

        // 12.5 % of the 5-hour window used at the fake endpoint, whose reset (the start of 2026) has
        // passed: the row says the window has reset and asks for a new reading.
        await textBecomes(driver, 'accounts-codex-current-usage-primary-text',
          /^87% left when read • window reset .+; refresh for a new reading$/, 'the live login\'s usage row')
        assert.equal(await text(driver, 'accounts-codex-current-usage-primary-label'), '5h limit')
        await textBecomes(driver, `accounts-codex-account-${otherId}-usage-primary-text`, /^87% left/, 'the saved login\'s usage row')
        await shots(driver, h, 'accounts-saved')

        // A Codex process of anyone on this machine blocks a switch; the refusal then reaches the
        // section unchanged and the rest of the check goes on with the live login kept.
        await h.getByTestId(`accounts-codex-account-${otherId}-switch`).click()
        const outcome = await driver.until('the switch to end', async () => {
          if ((await text(driver, 'accounts-codex-current-name')) === 'Window other') return 'switched'
          const refusal = await text(driver, 'accounts-codex-error')
          return refusal ? `refused: ${refusal}` : null
          // A switch waits on the running processes it finds; on a loaded machine that takes a while.
        }, { timeoutMs: 3 * WAIT_MS, intervalMs: 300, shows: [`[data-testid="accounts-codex-account-${otherId}-switch"]`,
          '[data-testid="accounts-codex-current-name"]', '[data-testid="accounts-codex-error"]'] })
        let liveName = 'Window other'
        let savedName = 'Window live'
        if (outcome === 'switched') {
          assert.ok((await readFile(live, 'utf8')).includes('acct-window-other'), 'the live auth.json holds the switched-to login')
        } else {
          const snapshot = await driver.invoke('get_codex_accounts_snapshot')
          const running = snapshot?.value?.blockingProcesses ?? []
          assert.ok(/Codex terminal is running|before switching accounts/.test(outcome), `an unexpected refusal ${outcome}`)
          console.log(`        (switch ${outcome}; Codex processes on this machine: ${running.map((p) => p.pid).join(', ') || 'none left'})`)
          liveName = 'Window live'
          savedName = 'Window other'
        }

        const savedId = await savedCardId(driver, savedName)
        await h.getByTestId(`accounts-codex-account-${savedId}-name`).click()
        await h.getByTestId(`accounts-codex-account-${savedId}-rename-input`).fill('Window renamed')
        await pressKey(driver, `accounts-codex-account-${savedId}-rename-input`, 'Enter')
        await textBecomes(driver, `accounts-codex-account-${savedId}-name`, 'Window renamed')

        // The sidebar card and the title-bar panel read the same figure as the screen.
        await textBecomes(driver, 'active-account-menu-name', liveName)
        await textBecomes(driver, 'active-account-menu-usage-percent-primary', '87% left')
        await h.getByTestId('app-header-codex-accounts').click()
        await driver.until('the live login in the header panel', () => driver.execute(
          `const p = document.querySelector('[data-testid="app-header-codex-accounts-panel"]');
           return !!p && p.textContent.includes(arguments[0]) && p.textContent.includes('87% left')`, [liveName]), { timeoutMs: WAIT_MS, intervalMs: 300 })
        await h.screenshot('header-codex-accounts')
        await pressKey(driver, 'app-header-codex-accounts-panel', 'Escape')

        await h.getByTestId(`accounts-codex-account-${savedId}-delete`).click()
        await h.getByTestId('accounts-codex-delete-confirm').click()
        await h.getByTestId(`accounts-codex-account-${savedId}`).waitFor({ state: 'detached' })
        await noAccountCommandToasts(driver)
      } finally {
        await cleanCodex(driver, live)
        await rm(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'a ChatGPT sign-in through the recording browser and the loopback issuer adds and switches the account',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const live = path.join(fixture.codexHome, 'auth.json')
      try {
        await writeFile(fixture.browserLog, '')
        await open(driver, '/accounts')
        await h.getByTestId('accounts-codex-add').click()
        await h.getByTestId('accounts-add-oauth-name').fill('   ')
        await h.getByTestId('accounts-add-oauth-start').click()
        await textBecomes(driver, 'accounts-codex-error', 'Account name is required.')
        // A sign-in closed while it waits for the browser is the user's choice: a word, no error.
        await h.getByTestId('accounts-add-oauth-name').fill('Window cancelled')
        await h.getByTestId('accounts-add-oauth-start').click()
        await h.getByTestId('accounts-add-oauth-pending').waitFor()
        await h.getByTestId('accounts-add-oauth-cancel').click()
        await driver.until('the cancel word', async () => (await toastTexts(driver)).some((t) => t.includes('Sign-in cancelled.')),
          { timeoutMs: WAIT_MS, intervalMs: 300 })
        await textBecomes(driver, 'accounts-add-oauth-start', 'Start ChatGPT login')
        assert.equal(await text(driver, 'accounts-codex-error'), null, 'no error card for a cancel')
        assert.deepEqual(await driver.execute(`return document.querySelectorAll('[data-testid="app-toast-error"]').length`), 0)
        await shots(driver, h, 'toasts-after-cancelled-sign-in')
        const centre = await driver.execute(`return localStorage.getItem('quorvane.desktop.notification-center.v1') || '[]'`)
        assert.ok(!centre.includes('OAuth login cancelled'), 'no notification for a cancel')

        await writeFile(fixture.browserLog, '')
        await h.getByTestId('accounts-add-oauth-name').fill('Window sign-in')
        await h.getByTestId('accounts-add-oauth-start').click()
        await h.getByTestId('accounts-add-oauth-pending').waitFor()
        const authUrl = await driver.until('the recording browser to be handed the sign-in', async () => {
          const line = (await readFile(fixture.browserLog, 'utf8')).split('\n').find((l) => l.includes('/oauth/authorize?'))
          return line || null
        }, { timeoutMs: WAIT_MS, intervalMs: 300 })
        assert.ok(authUrl.startsWith(fixture.fakeCodexUrl), `the sign-in went to the loopback issuer: ${authUrl}`)
        assert.equal(await text(driver, 'accounts-add-oauth-url'), authUrl)
        await h.screenshot('accounts-waiting-sign-in')
        // The browser's part: the issuer redirects to the application's callback, which answers.
        assert.ok((await signInInBrowser(authUrl)).includes('Login Successful'), 'the callback page')
        await h.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
        await textBecomes(driver, 'accounts-codex-current-name', 'Window sign-in')
        assert.equal(await text(driver, 'accounts-codex-current-email'), 'window.signin@example.com')
        await noAccountCommandToasts(driver)
      } finally {
        await cleanCodex(driver, live)
      }
    },
  },
  {
    name: 'a login signed in through the browser, made live, has its usage and day read at start without a toast',
    async run({ driver, fixture, outDir, restart }) {
      const h = windowHandle(driver, outDir)
      const live = path.join(fixture.codexHome, 'auth.json')
      const call = async (name, args = {}) => okValue(await driver.invoke(name, args), name)
      try {
        // With a live login already there the sign-in is only saved; the check then puts it in place itself.
        await writeFile(live, JSON.stringify({ OPENAI_API_KEY: 'sk-window-before' }), { mode: 0o600 })
        const started = await call('start_codex_oauth_login', { displayName: 'Window signed in' })
        assert.ok(started.authUrl.startsWith(`${fixture.fakeCodex}/oauth/authorize?`), started.authUrl)
        const [snapshot] = await Promise.all([call('complete_codex_oauth_login'), signInInBrowser(started.authUrl)])
        const saved = snapshot.accounts.find((a) => a.displayName === 'Window signed in')
        assert.ok(saved, JSON.stringify(snapshot.accounts))
        const store = JSON.parse(await readFile(snapshot.storeFilePath, 'utf8'))
        const signedIn = store.accounts.find((a) => a.id === saved.id).auth_json
        assert.equal(signedIn.tokens.account_id, 'acct-window-signin')
        await writeFile(live, JSON.stringify(signedIn), { mode: 0o600 })
        assert.equal((await call('refresh_codex_usage')).status, 'available')

        await restart()
        await open(driver, '/')
        await driver.until('the dashboard showing the live login\'s usage and its day', () => driver.execute(
          `const latest = document.querySelector('[data-testid="dashboard-usage-limits-latest"]');
           return !!latest && /^Latest .*\\d+%/.test(latest.textContent.trim())
             && !!document.querySelector('[data-testid="dashboard-usage-limits-chart"]')`),
        { timeoutMs: WAIT_MS, intervalMs: 300 })
        await h.screenshot('signed-in-usage')
        await noAccountCommandToasts(driver)
      } finally {
        await driver.invoke('cancel_codex_oauth_login')
        await cleanCodex(driver, live)
      }
    },
  },
  {
    name: 'the OpenCode bridge shows connected after a test client pushes usage, and a taken port is refused',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const taken = createServer()
      await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve))
      const takenPort = taken.address().port
      try {
        await open(driver, '/accounts')
        await h.getByTestId('accounts-opencode-add').click()
        await h.getByTestId('accounts-opencode-add-name').fill('Window OpenCode')
        await h.getByTestId('accounts-opencode-add-key').fill('sk-window-opencode-key')
        await h.getByTestId('accounts-opencode-add-submit').click()
        await textBecomes(driver, 'accounts-opencode-current-name', 'Window OpenCode')
        assert.ok(!(await driver.execute('return document.documentElement.outerHTML')).includes('sk-window-opencode-key'), 'the key is not shown again')

        await open(driver, '/settings')
        await h.getByTestId('settings-opencode-bridge-card').waitFor()
        const enabled = await h.getByTestId('settings-opencode-bridge-enabled').getAttribute('data-state')
        if (enabled !== 'checked') await h.getByTestId('settings-opencode-bridge-enabled').click()
        await h.getByTestId('settings-opencode-bridge-port').waitFor()
        await textBecomes(driver, 'settings-opencode-bridge-status', /^(Waiting for Extension\.\.\.|Extension Connected)$/)
        const endpoint = await h.getByTestId('settings-opencode-bridge-endpoint').inputValue()
        assert.match(endpoint, /^http:\/\/127\.0\.0\.1:\d+\/opencode\/usage$/)

        // The extension's push: 30 % of the rolling window used.
        const pushed = await fetch(endpoint, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            source: 'window-check', capturedAt: new Date().toISOString(),
            rollingUsage: { status: 'ok', resetInSec: 3600, usagePercent: 30 },
            weeklyUsage: { status: 'ok', resetInSec: 86400, usagePercent: 10 },
            monthlyUsage: { status: 'ok', resetInSec: 864000, usagePercent: 5 },
          }),
        })
        assert.equal(pushed.status, 200, await pushed.text())
        await open(driver, '/accounts')
        await textBecomes(driver, 'accounts-opencode-bridge-badge', 'Extension Connected')
        await open(driver, '/settings')
        await textBecomes(driver, 'settings-opencode-bridge-status', 'Extension Connected')

        await h.getByTestId('settings-opencode-bridge-port').fill('80')
        await textBecomes(driver, 'settings-opencode-bridge-port-message', 'Port must be between 1024-65535')
        await h.getByTestId('settings-opencode-bridge-port').fill(String(takenPort))
        await h.getByTestId('settings-opencode-bridge-apply').click()
        await textBecomes(driver, 'settings-opencode-bridge-error', `Port ${takenPort} is already in use`)
        await textBecomes(driver, 'settings-opencode-bridge-port-message', 'Failed to change port')
        assert.equal(await h.getByTestId('settings-opencode-bridge-endpoint').inputValue(), endpoint, 'the endpoint is unchanged')
        await shots(driver, h, 'settings-opencode-bridge')
        await noAccountCommandToasts(driver)
      } finally {
        taken.close()
        await driver.invoke('set_opencode_bridge_enabled', { enabled: false })
        const left = await driver.invoke('get_open_code_accounts_snapshot')
        for (const a of left?.value?.accounts ?? []) await driver.invoke('delete_open_code_account', { accountId: a.id })
      }
    },
  },
]
