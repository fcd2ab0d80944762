// The page frame in browser-preview mode: sidebar, navigation, switcher,
// account card, title-bar actions, notification centre and toasts.
import path from 'node:path'

const NOTIFICATIONS_KEY = 'quorvane.desktop.notification-center.v1'

async function boot(page, baseUrl, route = '/', { init } = {}) {
  // Checks share one browser profile: start each from empty local storage.
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  if (init) await page.addInitScript(init)
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('desktop-sidebar').waitFor()
  // The start sequence is done once the account card shows the fixture account.
  await page.getByTestId('active-account-menu-name').waitFor()
}

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function attr(page, testId, name) {
  return page.getByTestId(testId).getAttribute(name)
}

export const checks = [
  {
    name: 'frame boots on the preview client with sidebar, account card and dashboard route',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      expect((await page.getByTestId('active-account-menu-name').textContent()).trim() === 'Work', 'account card shows Work')
      expect((await page.getByTestId('active-account-menu-email').textContent()).trim() === 'work@example.com', 'account e-mail')
      expect(await page.getByTestId('active-account-menu-usage-row-primary').isVisible(), 'primary usage row')
      const percent = (await page.getByTestId('active-account-menu-usage-percent-primary').textContent()).trim()
      expect(/^\d+% left$/.test(percent), `usage percent text ${percent}`)
      expect((await attr(page, 'sidebar-link-dashboard', 'aria-current')) === 'page', 'Home is current')
      expect((await attr(page, 'sidebar-link-sessions', 'aria-current')) === null, 'Sessions not current')
      expect(await page.getByTestId('sidebar-enable-telemetry').isVisible(), 'telemetry button while not configured')
      expect((await page.getByTestId('sidebar-workspace-user-switcher-name').textContent()).trim() === 'Dana', 'person from personal workspace')
      expect(
        (await page.getByTestId('sidebar-workspace-user-switcher-workspace-label').textContent()).trim() === 'Personal Workspace',
        'workspace label',
      )
      await page.screenshot({ path: path.join(outDir, 'frame-dashboard.png') })
    },
  },
  {
    name: 'navigation marks the current link and keeps Sessions current on the detail route',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl)
      await page.getByTestId('sidebar-link-projects').click()
      await page.waitForURL(`${baseUrl}/projects`)
      expect((await attr(page, 'sidebar-link-projects', 'aria-current')) === 'page', 'Projects current')
      expect((await attr(page, 'sidebar-link-dashboard', 'aria-current')) === null, 'Home no longer current')
      await page.goto(`${baseUrl}/sessions/abc`)
      await page.getByTestId('session-detail-route').waitFor()
      expect((await attr(page, 'sidebar-link-sessions', 'aria-current')) === 'page', 'Sessions current on detail')
      await page.goto(`${baseUrl}/no-such-page`)
      await page.getByTestId('desktop-sidebar').waitFor()
      expect((await page.getByTestId('placeholder-view').count()) === 0, 'unknown route leaves the outlet empty')
      await page.getByTestId('sidebar-link-settings').click()
      await page.waitForURL(`${baseUrl}/settings`)
      expect((await attr(page, 'sidebar-link-settings', 'aria-current')) === 'page', 'Settings current')
    },
  },
  {
    name: 'sidebar toggle collapses the lane and remembers it',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl)
      await page.getByTestId('titlebar-toggle-menu').click()
      await page.getByTestId('desktop-sidebar').waitFor({ state: 'detached' })
      expect((await page.getByTestId('titlebar-toggle-menu').getAttribute('aria-label')) === 'Expand navigation menu', 'label')
      await page.reload()
      await page.getByTestId('desktop-main-body').waitFor()
      await page.waitForTimeout(300)
      expect((await page.getByTestId('desktop-sidebar').count()) === 0, 'stays collapsed after reload')
    },
  },
  {
    name: 'workspace switcher lists workspaces and switches the active one',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      await page.getByTestId('sidebar-workspace-user-switcher-trigger').click()
      const option = page.getByTestId('sidebar-workspace-user-switcher-workspace-option-workspace-org-default')
      await option.waitFor()
      expect((await option.textContent()).includes('ORGANIZATION'), 'kind badge in capitals')
      await page.screenshot({ path: path.join(outDir, 'frame-workspace-switcher.png') })
      await option.click()
      await page.getByTestId('sidebar-workspace-user-switcher-panel').waitFor({ state: 'detached' })
      const label = (await page.getByTestId('sidebar-workspace-user-switcher-workspace-label').textContent()).trim()
      expect(label === 'Quorvane Team Workspace', `label after switch: ${label}`)
      expect((await page.getByTestId('sidebar-workspace-user-switcher-name').textContent()).trim() === 'Local Developer', 'local default person')
    },
  },
  {
    name: 'title-bar accounts quick switch shows the active account and switch candidates',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      await page.getByTestId('app-header-codex-accounts').click()
      await page.getByTestId('app-header-codex-account-active-account-work').waitFor()
      const live = (await page.getByTestId('app-header-codex-live-sessions-badge').textContent()).trim()
      expect(live === '4 live Codex sessions', `live badge: ${live}`)
      expect(await page.getByTestId('app-header-codex-account-switch-account-personal').isDisabled(), 'switch disabled: canSwitch false')
      expect(await page.getByTestId('app-header-codex-accounts-divider').isVisible(), 'divider')
      await page.screenshot({ path: path.join(outDir, 'frame-accounts-popover.png') })
      await page.getByTestId('app-header-codex-accounts-manage').click()
      await page.waitForURL(`${baseUrl}/accounts`)
      expect((await attr(page, 'sidebar-link-accounts', 'aria-current')) === 'page', 'Accounts current')
    },
  },
  {
    name: 'cloud indicator shows local mode and opens the switcher panel',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl)
      const indicator = page.getByTestId('app-header-cloud-mode-indicator')
      expect((await indicator.textContent()).includes('Local only'), 'Local only')
      expect((await page.getByTestId('app-header-cloud-sync-state').textContent()).trim() === 'Sign in to sync', 'sync label')
      await indicator.click()
      await page.getByTestId('app-header-workspace-switcher-panel').waitFor()
      expect((await indicator.getAttribute('aria-expanded')) === 'true', 'aria-expanded')
      await page.getByTestId('sidebar-workspace-user-switcher-action-login').last().click()
      await page.getByTestId('desktop-cloud-auth-dialog').waitFor()
    },
  },
  {
    name: 'notification centre shows sentiment prompts, marks them read and dismisses',
    async run({ page, baseUrl, outDir }) {
      // Prompts older than a day expire: at this time the oldest fixture session (session-5) has.
      await page.clock.setFixedTime(new Date('2026-04-03T11:45:00Z'))
      await boot(page, baseUrl)
      const badge = page.getByTestId('app-header-notification-center-unread-badge')
      await badge.waitFor()
      expect((await badge.textContent()).trim() === '4', 'four fixture sessions are pending feedback')
      await page.getByTestId('app-toast-sentiment-prompt').waitFor()
      await page.getByTestId('app-header-notification-center').click()
      await page.getByTestId('app-header-notification-center-panel').waitFor()
      await badge.waitFor({ state: 'detached' })
      await page.screenshot({ path: path.join(outDir, 'frame-notification-center.png') })
      await page.getByTestId('app-header-notification-center-dismiss-0').click()
      await page.waitForFunction(() => document.querySelectorAll('[data-testid^="app-header-notification-center-item-"]').length === 3)
      await page.getByTestId('app-header-notification-center-dismiss-all').click()
      await page.getByTestId('app-header-notification-center-empty').waitFor()
    },
  },
  {
    name: 'a failing background call raises no toast and keeps its notification entry',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/', {
        init: () => {
          window.__QUORVANE_BROWSER_FIXTURES__ = {
            appUpdate: { availableVersion: '0.3.0', checkErrorMessage: 'Feed unreachable' },
          }
        },
      })
      await page.getByTestId('app-header-notification-center').click()
      const entry = page.locator('[data-kind="business_failure"]')
      await entry.waitFor()
      const text = await entry.textContent()
      expect(text.includes('App update check failed') && text.includes('Feed unreachable'), `entry text: ${text}`)
      await page.screenshot({ path: path.join(outDir, 'frame-failure-toast.png') })
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), NOTIFICATIONS_KEY)
      expect(stored.some((i) => i.kind === 'business_failure' && i.dedupeKey === 'desktop-app-update-check'), 'entry stored')
      expect((await page.getByTestId('app-toast-error').count()) === 0, 'no toast for a check nobody asked for')
    },
  },
  {
    name: 'stored notification text that is not valid gives an empty centre',
    async run({ page, baseUrl }) {
      // No sessions, so the prompt poll adds nothing to the centre.
      await boot(page, baseUrl, '/', {
        init: () => {
          window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions: [] } }
        },
      })
      for (const stored of ['{"id": not json', '{"id":"1"}', '[1, {"id": 2}]']) {
        await page.evaluate(([key, value]) => localStorage.setItem(key, value), [NOTIFICATIONS_KEY, stored])
        await page.reload()
        await page.getByTestId('active-account-menu-name').waitFor()
        await page.getByTestId('app-header-notification-center').click()
        await page.getByTestId('app-header-notification-center-empty').waitFor()
        expect((await page.getByTestId('app-header-notification-center-unread-badge').count()) === 0, `no unread badge for ${stored}`)
      }
    },
  },
  {
    name: 'an available update offers its toast with install progress',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl, '/', {
        init: () => {
          window.__QUORVANE_BROWSER_FIXTURES__ = { appUpdate: { availableVersion: ' 0.3.0 ', notes: 'Faster capture.' } }
        },
      })
      const toast = page.getByTestId('app-toast-info').filter({ hasText: 'Version 0.3.0 is available for install.' })
      await toast.waitFor()
      await page.getByTestId('app-toast-info-action-install-update').click()
      await page.getByTestId('app-toast-info').filter({ hasText: 'Restarting to finish installing the update.' }).waitFor()
    },
  },
  {
    name: 'enabling telemetry from the sidebar removes its button',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl)
      await page.getByTestId('sidebar-enable-telemetry').click()
      await page.getByTestId('sidebar-enable-telemetry').waitFor({ state: 'detached' })
    },
  },
]
