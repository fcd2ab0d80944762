// The accounts screen, the usage displays and the bridge card on the preview client, one check per
// account state the preview can start in (window.__QUORVANE_BROWSER_FIXTURES__.accountScenario),
// with screenshots at two window sizes, and the first paint of 50 + 50 accounts.
import { writeFile } from 'node:fs/promises'
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}
const text = async (locator) => ((await locator.textContent()) ?? '').trim()
const SIZES = [
  [1400, 920],
  [1100, 780],
]

async function boot(page, baseUrl, route, scenario, extraInit = '') {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript(`window.__QUORVANE_BROWSER_FIXTURES__ = { accountScenario: ${JSON.stringify(scenario ?? '')} };${extraInit}`)
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('desktop-main-content').waitFor()
}

const settle = (page) =>
  page.evaluate(() => Promise.all(document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished.catch(() => {}))))

async function shots(page, outDir, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    await settle(page)
    await page.screenshot({ path: path.join(outDir, `${name}-${width}x${height}.png`) })
  }
}

/** Waits until the element's text equals (or, for a RegExp, matches) `want`. */
async function textIs(page, testId, want) {
  const test = want instanceof RegExp ? want : null
  await page.waitForFunction(
    ([id, w, isRe]) => {
      const t = document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null
      return t !== null && (isRe ? new RegExp(w).test(t) : t === w)
    },
    [testId, test ? test.source : want, !!test],
  )
}

const tone = (page, id) => page.getByTestId(id).getAttribute('data-tone')

export const checks = [
  {
    name: 'accounts: the live login, saved logins ordered by usage left, plan badges and both sections',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'usage-limits')
      await textIs(page, 'accounts-codex-counts', 'Active: 1 · Others: 3')
      // 88.4 % used: 12 % left, amber, with a countdown and a date.
      await textIs(page, 'accounts-codex-current-usage-primary-text', /^12% left • resets 1h \d\dm \(.+\)$/)
      expect((await tone(page, 'accounts-codex-current-usage-primary-bar')) === 'warning', 'amber at 12 % left')
      expect((await text(page.getByTestId('accounts-codex-current-usage-primary-label'))) === '5h limit', '5h label')
      // -5 gives 100 % left on a 90-minute window; 110 gives 0 % left in red.
      const spare = 'accounts-codex-account-account-spare-usage'
      expect((await text(page.getByTestId(`${spare}-primary-label`))) === '90m limit', '90m label')
      expect((await text(page.getByTestId(`${spare}-secondary-label`))) === 'weekly limit', 'fallback weekly label')
      expect((await text(page.getByTestId(`${spare}-primary-text`))).startsWith('100% left'), 'clamped at 100')
      const gone = 'accounts-codex-account-account-personal-usage-primary'
      expect((await text(page.getByTestId(`${gone}-text`))).startsWith('0% left'), 'clamped at 0')
      expect((await tone(page, `${gone}-bar`)) === 'danger', 'red at 0 % left')
      expect((await text(page.getByTestId('accounts-codex-account-account-api-usage-primary-text'))) === 'Usage unavailable', 'API key reading')
      const order = await page.$$eval('[data-testid="accounts-codex-saved"] > [data-testid^="accounts-codex-account-"]', (els) => els.map((e) => e.dataset.testid))
      expect(JSON.stringify(order) === JSON.stringify(['accounts-codex-account-account-spare', 'accounts-codex-account-account-personal', 'accounts-codex-account-account-api']),
        `usage left first, exhausted then unknown last: ${order}`)
      expect((await page.getByTestId('accounts-codex-current-plan').getAttribute('data-plan-icon')) === 'CirclePlus', 'plus icon')
      expect((await text(page.getByTestId('accounts-codex-account-account-api-plan'))) === 'API KEY', 'API key pill')
      // The OpenCode reading always carries the monthly window.
      await textIs(page, 'accounts-opencode-current-usage-monthly-label', 'monthly limit')
      expect((await text(page.getByTestId('accounts-opencode-current-plan'))) === 'Go', 'OpenCode plan text')
      await textIs(page, 'accounts-opencode-counts', 'Active: 1 · Others: 1')
      await shots(page, outDir, 'accounts-usage-limits')

      // The sidebar card and the title-bar panel show the same remaining figure.
      const side = await text(page.getByTestId('active-account-menu-usage-percent-primary'))
      await page.getByTestId('app-header-codex-accounts').click()
      await page.getByTestId('app-header-codex-accounts-panel').waitFor()
      const panel = await text(page.getByTestId('app-header-codex-accounts-panel'))
      expect(side === '12% left' && panel.includes('12% left'), `sidebar ${side}, panel ${panel}`)
    },
  },
  {
    name: 'accounts: no login anywhere, the sidebar button opens the ChatGPT tab, the dashboard asks for a sign-in',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/', 'no-login')
      await textIs(page, 'dashboard-usage-limits-message', 'Sign in with ChatGPT to capture usage limits.')
      await page.getByTestId('active-account-menu-add-button').click()
      await page.getByTestId('accounts-add-dialog').waitFor()
      expect((await page.getByTestId('accounts-add-tab-chatgpt').getAttribute('data-state')) === 'active', 'ChatGPT tab first')
      await page.getByTestId('accounts-add-tab-current').click()
      await page.getByTestId('accounts-add-capture-none').waitFor()
      expect(await page.getByTestId('accounts-add-capture-submit').isDisabled(), 'nothing to save')
      await page.keyboard.press('Escape')
      await page.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
      // Pressed again on the screen itself, the sidebar button opens the dialog again.
      await page.getByTestId('active-account-menu-add-button').click()
      await page.getByTestId('accounts-add-dialog').waitFor()
      await page.keyboard.press('Escape')
      await page.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
      await textIs(page, 'accounts-codex-counts', 'Active: 0 · Others: 0')
      await page.getByTestId('accounts-codex-no-current').waitFor()
      await page.getByTestId('accounts-codex-no-saved').waitFor()
      await page.getByTestId('accounts-opencode-no-current').waitFor()
      await page.getByTestId('accounts-opencode-no-saved').waitFor()
      expect((await page.getByTestId('accounts-opencode-add').getAttribute('data-tone')) !== 'primary', 'secondary add without any key')
      await shots(page, outDir, 'accounts-no-login')
    },
  },
  {
    name: 'accounts: a blocked switch names its processes, and every Switch is disabled with the reason',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'blocked-switch')
      await textIs(page, 'accounts-codex-blocked-text', 'Close 2 blocked Codex processes before switching accounts.')
      await textIs(page, 'accounts-codex-blocked-counts', 'Codex app-server (editor or desktop): 1 · Codex CLI: 1 · Auto-switchable: 1')
      await page.getByTestId('accounts-codex-vscode-connected').waitFor()
      expect(await page.getByTestId('accounts-codex-account-account-personal-switch').isDisabled(), 'switch disabled')
      // The banner itself names each process, without a hover.
      const listed = await page.getByTestId('accounts-codex-blocked-processes').locator('li').allTextContents()
      expect(JSON.stringify(listed) === JSON.stringify([
        'pid 4121 · Codex app-server (editor or desktop) · in ~/.codex · ~/.codex/bin/codex app-server',
        'pid 5230 · Codex CLI · quorvane - main · in ~/src/quorvane · codex --model gpt-5',
        'pid 5231 · Codex CLI · codex resume',
      ]), `listed ${listed}`)
      await shots(page, outDir, 'accounts-blocked-switch')
    },
  },
  {
    name: 'accounts: a switch that runs past 10 s shows the slow notice until it ends',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'slow-switch')
      const button = page.getByTestId('accounts-codex-account-account-personal-switch')
      await button.click()
      await textIs(page, 'accounts-codex-account-account-personal-switch', 'Switching…')
      expect((await page.getByTestId('accounts-codex-slow-switch').count()) === 0, 'no notice before 10 s')
      // Waits of a minute: on a loaded machine the page may draw the notice, and the switch end,
      // well after their 10 s.
      await page.getByTestId('accounts-codex-slow-switch').waitFor({ timeout: 60_000 })
      await shots(page, outDir, 'accounts-slow-switch')
      await page.getByTestId('accounts-codex-slow-switch').waitFor({ state: 'detached', timeout: 60_000 })
      await textIs(page, 'accounts-codex-current-name', 'Personal')
    },
  },
  {
    name: 'accounts: sign-in refuses a blank name, waits for the browser, and a cancel leaves the dialog usable',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'waiting-sign-in')
      await page.getByTestId('accounts-codex-add').click()
      await page.getByTestId('accounts-add-oauth-name').fill('   ')
      await page.getByTestId('accounts-add-oauth-start').click()
      await textIs(page, 'accounts-codex-error', 'Account name is required.')
      expect((await page.getByTestId('accounts-add-oauth-pending').count()) === 0, 'nothing started for a blank name')

      await page.getByTestId('accounts-add-oauth-name').fill('Spare <b>bold</b>')
      await page.context().route('https://auth.openai.com/**', (route) => route.fulfill({ contentType: 'text/plain', body: 'issuer' }))
      const popup = page.context().waitForEvent('page')
      await page.getByTestId('accounts-add-oauth-start').click()
      const tab = await popup
      await tab.waitForLoadState()
      expect(tab.url().includes('/oauth/authorize?'), `the sign-in opened ${tab.url()}`)
      await tab.close()
      await textIs(page, 'accounts-add-oauth-start', 'Waiting for login…')
      await textIs(page, 'accounts-add-oauth-port', 'Callback port 1455')
      expect((await text(page.getByTestId('accounts-add-oauth-url'))).startsWith('https://auth.openai.com/oauth/authorize?'), 'the full address')
      await shots(page, outDir, 'accounts-waiting-sign-in')
      await page.getByTestId('accounts-add-oauth-cancel').click()
      // A cancel is the user's choice: a short word, no error card.
      await page.getByTestId('app-toast-info').filter({ hasText: 'Sign-in cancelled.' }).waitFor()
      await textIs(page, 'accounts-add-oauth-start', 'Start ChatGPT login')
      expect((await page.getByTestId('accounts-codex-error').count()) === 0, 'no error card for a cancel')
      expect((await page.getByTestId('app-toast-error').count()) === 0, 'no error toast for a cancel')
    },
  },
  {
    name: 'accounts: a sign-in completes in the background, adds the account as text and switches to it',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl, '/accounts?add=true', '')
      await page.getByTestId('accounts-add-dialog').waitFor()
      await page.getByTestId('accounts-add-oauth-name').fill('<img src=x onerror=alert(1)>')
      const popup = page.context().waitForEvent('page')
      await page.getByTestId('accounts-add-oauth-start').click()
      await (await popup).close()
      await page.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
      await textIs(page, 'accounts-codex-current-name', '<img src=x onerror=alert(1)>')
      expect((await page.locator('img[src="x"]').count()) === 0, 'a name is text, never markup')
    },
  },
  {
    name: 'accounts: API-key login reads as such on the screen and on the dashboard',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'api-key-login')
      await textIs(page, 'accounts-codex-current-email', 'API key account')
      await textIs(page, 'accounts-codex-current-plan', 'API KEY')
      await textIs(page, 'accounts-codex-current-usage-primary-text', 'Usage unavailable')
      await shots(page, outDir, 'accounts-api-key-login')
      await page.getByTestId('sidebar-link-dashboard').click()
      await textIs(page, 'dashboard-usage-limits-message', 'Usage limits are not available for API key accounts.')
    },
  },
  {
    name: 'accounts: save, import from a file, rename, delete, and an OpenCode key that is never shown again',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'usage-limits')
      await page.getByTestId('accounts-codex-add').click()
      await page.getByTestId('accounts-add-tab-import').click()
      expect(await page.getByTestId('accounts-add-import-browse').isDisabled(), 'no native picker in the preview')
      await page.getByTestId('accounts-add-import-path').fill('/home/dev/Downloads/auth.json')
      await page.getByTestId('accounts-add-import-submit').click()
      await textIs(page, 'accounts-codex-error', 'Account name is required.')
      await page.getByTestId('accounts-add-import-name').fill('Client A')
      await page.getByTestId('accounts-add-import-submit').click()
      await page.getByTestId('accounts-add-dialog').waitFor({ state: 'detached' })
      const imported = page.locator('[data-testid^="accounts-codex-account-fixture-import-"][data-testid$="-name"]')
      await imported.waitFor()
      expect((await text(imported)) === 'Client A', 'the imported account')

      // Rename in place: spaces and Enter are refused; Escape restores; a new name is kept.
      const name = page.getByTestId('accounts-codex-account-account-spare-name')
      await name.click()
      const input = page.getByTestId('accounts-codex-account-account-spare-rename-input')
      await input.fill('   ')
      await input.press('Enter')
      await textIs(page, 'accounts-codex-error', 'Account name is required.')
      await input.fill('Spare laptop')
      await input.press('Enter')
      await textIs(page, 'accounts-codex-account-account-spare-name', 'Spare laptop')
      // A press outside commits; it does not reach what it pressed.
      await page.getByTestId('accounts-codex-account-account-spare-name').click()
      await page.getByTestId('accounts-codex-account-account-spare-rename-input').fill('Spare 2')
      await page.getByTestId('accounts-codex-add').click()
      await textIs(page, 'accounts-codex-account-account-spare-name', 'Spare 2')
      expect((await page.getByTestId('accounts-add-dialog').count()) === 0, 'the outside press was swallowed')

      await page.getByTestId('accounts-codex-account-account-api-delete').click()
      await page.getByTestId('accounts-codex-delete-dialog').waitFor()
      expect((await text(page.getByTestId('accounts-codex-delete-dialog'))).includes('Remove API Sandbox from saved OpenAI accounts.'), 'delete text')
      await page.getByTestId('accounts-codex-delete-confirm').click()
      await page.getByTestId('accounts-codex-account-account-api').waitFor({ state: 'detached' })

      // OpenCode: a blank key leaves the button disabled; the saved key is not on the page afterwards.
      await page.getByTestId('accounts-opencode-add').click()
      await page.getByTestId('accounts-opencode-add-name').fill('Team')
      await page.getByTestId('accounts-opencode-add-key').fill('   ')
      expect(await page.getByTestId('accounts-opencode-add-submit').isDisabled(), 'blank key refused')
      await page.getByTestId('accounts-opencode-add-key').fill('sk-opencode-secret-123')
      expect((await page.getByTestId('accounts-opencode-add-key').getAttribute('type')) === 'password', 'key hidden')
      await page.getByTestId('accounts-opencode-add-key-toggle').click()
      expect((await page.getByTestId('accounts-opencode-add-key').getAttribute('type')) === 'text', 'key shown on request')
      await page.getByTestId('accounts-opencode-add-submit').click()
      await page.getByTestId('accounts-opencode-add-dialog').waitFor({ state: 'detached' })
      await textIs(page, 'accounts-opencode-current-name', 'Team')
      await page.getByTestId('accounts-opencode-add').click()
      expect((await page.getByTestId('accounts-opencode-add-key').inputValue()) === '', 'the dialog opens empty')
      await page.keyboard.press('Escape')
      expect(!(await page.content()).includes('sk-opencode-secret-123'), 'the key is nowhere on the page')

      // OpenCode rename: spaces and Enter do nothing and say nothing; delete after confirming.
      const oc = 'accounts-opencode-account-opencode-account-work'
      await page.getByTestId(`${oc}-name`).click()
      await page.getByTestId(`${oc}-rename-input`).fill('  ')
      await page.getByTestId(`${oc}-rename-input`).press('Enter')
      expect((await page.getByTestId(`${oc}-rename-input`).count()) === 1 && (await page.getByTestId('accounts-opencode-error').count()) === 0, 'no message')
      await page.getByTestId(`${oc}-rename-input`).press('Escape')
      await page.getByTestId(`${oc}-delete`).click()
      await page.getByTestId('accounts-opencode-delete-confirm').click()
      await page.getByTestId(oc).waitFor({ state: 'detached' })
      await shots(page, outDir, 'accounts-after-edits')
    },
  },
  {
    name: 'accounts: the bridge badge and the Settings card, connected; a bad or taken port is refused',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'bridge-connected')
      await textIs(page, 'accounts-opencode-bridge-badge', 'Extension Connected')
      await page.getByTestId('accounts-opencode-bridge-badge').hover()
      await textIs(page, 'accounts-opencode-bridge-tooltip', /^http:\/\/127\.0\.0\.1:43123\/opencode\/usage\s+Last push: /)
      await page.getByTestId('sidebar-link-settings').click()
      await textIs(page, 'settings-opencode-bridge-status', 'Extension Connected')
      const port = page.getByTestId('settings-opencode-bridge-port')
      await port.fill('80')
      expect(await page.getByTestId('settings-opencode-bridge-apply').isDisabled(), 'Apply disabled for 80')
      await textIs(page, 'settings-opencode-bridge-port-message', 'Port must be between 1024-65535')
      await port.fill('43124')
      await page.getByTestId('settings-opencode-bridge-apply').click()
      await textIs(page, 'settings-opencode-bridge-error', 'Port 43124 is already in use')
      await textIs(page, 'settings-opencode-bridge-port-message', 'Failed to change port')
      await page.getByTestId('settings-opencode-bridge-card').scrollIntoViewIfNeeded()
      await shots(page, outDir, 'settings-opencode-bridge-taken-port')
      await port.fill('43200')
      await page.getByTestId('settings-opencode-bridge-apply').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="settings-opencode-bridge-endpoint"]')?.value === 'http://127.0.0.1:43200/opencode/usage')
      expect((await page.getByTestId('settings-opencode-bridge-error').count()) === 0, 'the error goes with the next change')
    },
  },
  {
    name: 'accounts: the bridge waiting for its extension, on the screen and in Settings',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/accounts', 'bridge-waiting')
      await textIs(page, 'accounts-opencode-bridge-badge', 'Bridge Running')
      await shots(page, outDir, 'accounts-bridge-waiting')
      await page.getByTestId('sidebar-link-settings').click()
      await textIs(page, 'settings-opencode-bridge-status', 'Waiting for Extension...')
      await page.getByTestId('settings-opencode-bridge-enabled').click()
      await page.getByTestId('settings-opencode-bridge-port').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'accounts: the dashboard draws the day of history (figures written to the output directory)',
    async run({ page, baseUrl, outDir }) {
      const init = `new MutationObserver((_, obs) => {
        const box = document.querySelector('[data-testid="dashboard-usage-limits-chart"]')
        if (box && window.__historyAt === undefined) window.__historyAt = performance.now()
        if (box && box.querySelector('canvas')) { obs.disconnect(); requestAnimationFrame(() => setTimeout(() => (window.__chartAt = performance.now()), 0)) }
      }).observe(document, { childList: true, subtree: true })`
      await boot(page, baseUrl, '/', 'usage-limits', init)
      await page.waitForFunction(() => window.__chartAt !== undefined, null, { timeout: 30_000 })
      await textIs(page, 'dashboard-usage-limits-latest', /^Latest 5h \d+% · 7d \d+%$/)
      const first = await page.evaluate(() => Math.round(window.__chartAt - window.__historyAt))
      // Later draws, with the chart library loaded: a fresh card on a revisit.
      await page.getByTestId('sidebar-link-settings').click()
      await page.getByTestId('settings-opencode-bridge-card').waitFor()
      const again = await page.evaluate(() => new Promise((resolve) => {
        let t0
        new MutationObserver((_, obs) => {
          const box = document.querySelector('[data-testid="dashboard-usage-limits-chart"]')
          if (box && t0 === undefined) t0 = performance.now()
          if (box && box.querySelector('canvas')) { obs.disconnect(); requestAnimationFrame(() => setTimeout(() => resolve(Math.round(performance.now() - t0)), 0)) }
        }).observe(document, { childList: true, subtree: true })
        document.querySelector('[data-testid="sidebar-link-dashboard"]').click()
      }))
      await page.getByTestId('dashboard-usage-limits').scrollIntoViewIfNeeded()
      await shots(page, outDir, 'dashboard-usage-history')
      const figures = { firstChartDataToPaintMs: first, revisitDataToPaintMs: again }
      await writeFile(path.join(outDir, 'accounts-history-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`        usage history chart: ${JSON.stringify(figures)}`)
    },
  },
  {
    name: 'accounts: 50 Codex and 50 OpenCode accounts, first paint (figures written to the output directory)',
    async run({ page, baseUrl, outDir }) {
      const init = `new MutationObserver((_, obs) => {
        if (window.__mountedAt === undefined && document.querySelector('[data-testid="accounts-codex-section"]')) window.__mountedAt = performance.now()
        if (document.querySelectorAll('[data-testid^="accounts-codex-account-account-bulk-"][data-testid$="-usage"]').length >= 49 &&
            document.querySelectorAll('[data-testid^="accounts-opencode-account-opencode-bulk-"][data-testid$="-usage"]').length >= 49) {
          obs.disconnect()
          window.__listedAt = performance.now()
          requestAnimationFrame(() => setTimeout(() => (window.__paintedAt = performance.now()), 0))
        }
      }).observe(document, { childList: true, subtree: true })`
      await boot(page, baseUrl, '/accounts', 'many-accounts', init)
      await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 60_000 })
      const figures = await page.evaluate(() => ({
        codexAccounts: 50,
        openCodeAccounts: 50,
        mountToListedMs: Math.round(window.__listedAt - window.__mountedAt),
        mountToPaintMs: Math.round(window.__paintedAt - window.__mountedAt),
        navigationToPaintMs: Math.round(window.__paintedAt),
      }))
      await shots(page, outDir, 'accounts-many')
      await writeFile(path.join(outDir, 'accounts-100-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`        50 + 50 accounts: ${JSON.stringify(figures)}`)
    },
  },
]
