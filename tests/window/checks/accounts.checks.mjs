// Codex accounts in the real window: the live login saved, a second imported, switched to, renamed
// and deleted through the native commands; the header's accounts panel names the live one, and no
// toast reports an account command. The live login file and the saved accounts are removed again.
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'

const ACCOUNT_COMMANDS = [
  'get_codex_accounts_snapshot', 'capture_current_codex_account', 'import_codex_account_from_auth_file',
  'switch_codex_account', 'rename_codex_account', 'delete_codex_account',
]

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
]
