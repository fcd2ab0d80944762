// Codex accounts in the real window: the live login saved, a second imported, switched to, renamed
// and deleted through the native commands; the header's accounts panel names the live one, and no
// toast reports an account command; a new account signed in through the browser (played here
// against the fake issuer), whose usage the page then asks for at start without a toast. The live
// login file and the saved accounts are removed again.
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'

const ACCOUNT_COMMANDS = [
  'get_codex_accounts_snapshot', 'capture_current_codex_account', 'import_codex_account_from_auth_file',
  'switch_codex_account', 'rename_codex_account', 'delete_codex_account',
]

const USAGE_COMMANDS = ['refresh_codex_usage', 'refresh_codex_accounts_usage', 'start_codex_oauth_login',
  'complete_codex_oauth_login']

// The browser's part: the issuer's page sends it back to the loopback callback with a code.
async function signInInBrowser(authUrl) {
  const authorized = await fetch(authUrl, { redirect: 'manual' })
  assert.equal(authorized.status, 302)
  const callback = authorized.headers.get('location').replace('http://localhost:', 'http://127.0.0.1:')
  const page = await fetch(callback)
  assert.equal(page.status, 200, await page.text())
}

const toastTexts = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid^="app-toast-"]')].map((e) => e.textContent || '')`)

export const checks = [
  {
    name: 'saved logins are captured, imported, switched, renamed and deleted, and no toast names an account command',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const live = path.join(fixture.codexHome, 'auth.json')
      const dir = await mkdtemp(path.join(tmpdir(), 'quorvane-window-accounts-'))
      const other = path.join(dir, 'auth.json')
      const call = async (name, args = {}) => okValue(await driver.invoke(name, args), name)
      try {
        await writeFile(live, JSON.stringify({ OPENAI_API_KEY: 'sk-window-live' }), { mode: 0o600 })
        await writeFile(other, JSON.stringify({ OPENAI_API_KEY: 'sk-window-other' }), { mode: 0o600 })
        const captured = await call('capture_current_codex_account', { displayName: 'Window live' })
        const liveId = captured.currentAuth.id
        assert.equal(captured.accounts.length, 1)
        const imported = await call('import_codex_account_from_auth_file', { path: other, displayName: 'Window other' })
        const otherId = imported.accounts.find((a) => a.id !== liveId).id
        const switched = await call('switch_codex_account', { accountId: otherId })
        assert.equal(switched.currentAuth.id, otherId)
        await call('rename_codex_account', { accountId: otherId, displayName: 'Window renamed' })

        await open(driver, '/')
        await h.getByTestId('app-header-codex-accounts').click()
        await driver.until('the renamed live account in the header panel', () => driver.execute(
          `const panel = document.querySelector('[data-testid="app-header-codex-accounts-panel"]');
           return !!panel && panel.textContent.includes('Window renamed')`), { timeoutMs: WAIT_MS, intervalMs: 300 })
        await h.screenshot('header-codex-accounts')

        const named = (await toastTexts(driver)).filter((t) => ACCOUNT_COMMANDS.some((c) => t.includes(c)))
        assert.deepEqual(named, [], 'toasts naming an account command')
      } finally {
        const left = await driver.invoke('get_codex_accounts_snapshot')
        for (const a of left?.value?.accounts ?? []) await driver.invoke('delete_codex_account', { accountId: a.id })
        await rm(live, { force: true })
        await rm(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'a browser sign-in saves the new login; made live, its usage is read at start without a toast',
    async run({ driver, fixture, outDir, restart }) {
      const h = windowHandle(driver, outDir)
      const live = path.join(fixture.codexHome, 'auth.json')
      const call = async (name, args = {}) => okValue(await driver.invoke(name, args), name)
      try {
        // With a live login already there the sign-in is only saved: making it live would go
        // through the account switch, which any Codex terminal running on the machine holds back.
        await writeFile(live, JSON.stringify({ OPENAI_API_KEY: 'sk-window-before' }), { mode: 0o600 })
        const started = await call('start_codex_oauth_login', { displayName: 'Window signed in' })
        assert.ok(started.authUrl.startsWith(`${fixture.fakeCodex}/oauth/authorize?`), started.authUrl)
        const [snapshot] = await Promise.all([call('complete_codex_oauth_login'), signInInBrowser(started.authUrl)])
        const saved = snapshot.accounts.find((a) => a.displayName === 'Window signed in')
        assert.ok(saved, JSON.stringify(snapshot.accounts))
        const store = JSON.parse(await readFile(snapshot.storeFilePath, 'utf8'))
        const signedIn = store.accounts.find((a) => a.id === saved.id).auth_json
        assert.equal(signedIn.tokens.account_id, 'acct-1')
        await writeFile(live, JSON.stringify(signedIn), { mode: 0o600 })
        assert.equal((await call('refresh_codex_usage')).status, 'available')

        // The page asks for the live login's usage as it starts; the dashboard shows it and its day.
        await restart()
        await open(driver, '/')
        await driver.until('the dashboard showing the live login\'s usage and history', () => driver.execute(
          `const card = document.querySelector('[data-testid="dashboard-usage-limits"]');
           return !!card && card.textContent.includes('Primary · 5h window') && card.textContent.includes('in the last 24 hours')`),
        { timeoutMs: WAIT_MS, intervalMs: 300 })
        await h.screenshot('signed-in-usage')
        const named = (await toastTexts(driver)).filter((t) => USAGE_COMMANDS.some((c) => t.includes(c)) || /usage/i.test(t))
        assert.deepEqual(named, [], 'toasts about usage or the sign-in')
      } finally {
        await driver.invoke('cancel_codex_oauth_login')
        const left = await driver.invoke('get_codex_accounts_snapshot')
        for (const a of left?.value?.accounts ?? []) await driver.invoke('delete_codex_account', { accountId: a.id })
        await rm(live, { force: true })
      }
    },
  },
]
