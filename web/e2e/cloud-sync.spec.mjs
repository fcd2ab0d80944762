// Cloud sync on the preview client: the Settings sync card in each of its states, the sync choice
// asked at start for a restored session, the cloud history tab with detail and restore, and an
// unreachable cloud that leaves one notice instead of a stack of toasts. The 500-session history is
// timed and its figures written to cloud-history-500-figures.json (reported, never asserted).
import { writeFile } from 'node:fs/promises'
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

const SIZES = [
  [1400, 920],
  [1100, 780],
]

async function boot(page, baseUrl, route, cloud = {}) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript((c) => {
    window.__QUORVANE_BROWSER_FIXTURES__ = { cloud: c }
  }, cloud)
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('desktop-sidebar').waitFor()
}

async function shots(page, locator, outDir, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    await locator.scrollIntoViewIfNeeded()
    await page.screenshot({ path: path.join(outDir, `${name}-${width}x${height}.png`) })
  }
  await page.setViewportSize({ width: 1440, height: 900 })
}

const card = (page) => page.getByTestId('settings-cloud-sync-card')
const inCard = (page, id) => card(page).getByTestId(`settings-cloud-sync-${id}`)
const textOf = async (locator) => (await locator.textContent()).trim()

async function stateReads(page, label) {
  try {
    await inCard(page, 'state').filter({ hasText: label }).waitFor({ timeout: 60_000 })
  } catch {
    throw new Error(`the sync badge reads "${await textOf(inCard(page, 'state'))}", not "${label}"`)
  }
}

export const checks = [
  {
    name: 'settings sync card: signed out, then linked with uploads counted by "Run sync now"',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/settings')
      await card(page).waitFor()
      await stateReads(page, 'Signed out')
      expect(await inCard(page, 'toggle').isDisabled(), 'the switch needs a linked account')
      expect(await inCard(page, 'run-now').isDisabled(), 'no pass while signed out')
      await shots(page, card(page), outDir, 'cloud-sync-card-signed-out')

      await boot(page, baseUrl, '/settings', { signedInAs: 'ada@example.com', syncEnabled: true, pendingUploads: 3, lastError: '<b>projection lagging</b>' })
      await card(page).waitFor()
      // The start-up status shows work pending, so the first pass runs at once and counts the uploads.
      await inCard(page, 'count-projected').filter({ hasText: '3' }).waitFor()
      expect((await textOf(inCard(page, 'count-pending'))) === 'Pending0', 'all uploaded')
      await stateReads(page, 'Sync healthy')
      expect((await textOf(inCard(page, 'last-error'))) === '<b>projection lagging</b>', 'the cloud error as text')
      expect((await inCard(page, 'last-error').locator('b').count()) === 0, 'no markup from the cloud')
      expect((await inCard(page, 'identity').count()) === 0, 'no debug identity on the card')
      expect(!(await textOf(inCard(page, 'times'))).includes('Last successful: never'), 'a successful time')
      await inCard(page, 'run-now').click()
      await inCard(page, 'run-now').filter({ hasText: 'Run sync now' }).waitFor()
      await shots(page, card(page), outDir, 'cloud-sync-card-healthy')

      await inCard(page, 'toggle').click()
      await stateReads(page, 'Sync disabled')
      expect(await inCard(page, 'run-now').isDisabled(), 'no pass with sync off')
      // Turning sync off on a known decision is a state change this device notes, in the notification centre.
      await page.waitForFunction(() =>
        JSON.parse(localStorage.getItem('quorvane.desktop.notification-center.v1') || '[]').some(
          (i) => i.kind === 'notice' && i.title === 'Cloud sync changed'))
      expect((await page.getByTestId('app-toast-info').count()) === 0, 'no toast for it')
      await shots(page, card(page), outDir, 'cloud-sync-card-disabled')
    },
  },
  {
    name: 'settings sync card: an unreachable cloud shows the offline box and one notice, however often it is asked',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/settings', { signedInAs: 'ada@example.com', syncEnabled: true, pendingUploads: 1 })
      await card(page).waitFor()
      await stateReads(page, 'Sync healthy')
      await page.evaluate(() => {
        window.__QUORVANE_BROWSER_FIXTURES__.cloud.unavailable = true
      })
      // The first run may already be the follow-up pass of the pending upload; ask three times.
      for (let i = 0; i < 3; i++) {
        await inCard(page, 'run-now').click({ timeout: 2000 }).catch(() => {})
        await page.waitForTimeout(200)
      }
      await inCard(page, 'error').waitFor()
      expect(
        (await textOf(inCard(page, 'error'))) === 'Cloud sync is temporarily offline. We\u2019ll keep retrying in the background.',
        'the short offline text',
      )
      await stateReads(page, 'Sync offline')
      const notices = page.getByTestId('app-toast-info').filter({ hasText: 'Cloud sync is temporarily offline' })
      // The notice is raised after the card's text on a busy machine: wait for it, then count.
      await notices.first().waitFor()
      expect((await notices.count()) === 1, `${await notices.count()} offline notices`)
      expect((await page.getByTestId('app-toast-error').count()) === 0, 'an outage is no failure')
      await shots(page, card(page), outDir, 'cloud-sync-card-offline')
      await page.evaluate(() => {
        window.__QUORVANE_BROWSER_FIXTURES__.cloud.unavailable = false
      })
    },
  },
  {
    name: 'onboarding: a restored session without a sync choice gets the blocking dialog; Logout ends it',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/', { signedInAs: 'lin@example.com' })
      const dialog = page.locator('[data-testid="desktop-cloud-auth-dialog"][data-step="sync-preference-confirmation"]')
      await dialog.waitFor()
      // The dialog asks; the notice of it goes to the notification centre, not to a toast.
      const toasts = page.locator('[data-testid="app-toast-info"], [data-testid="app-toast-success"], [data-testid="app-toast-error"]')
      expect((await toasts.count()) === 0, 'no toast for the sync choice')
      await page.keyboard.press('Escape')
      await page.mouse.click(5, 5)
      await page.waitForTimeout(300)
      expect(await dialog.isVisible(), 'the sync step refuses to close')
      await shots(page, dialog, outDir, 'cloud-onboarding-blocking')
      await dialog.getByTestId('cloud-auth-sync-logout').click()
      await dialog.waitFor({ state: 'detached' })
      await page.getByTestId('app-header-cloud-mode-indicator').filter({ hasText: 'Local only' }).waitFor()
    },
  },
  {
    name: 'onboarding: Confirm with sync on stores the choice and the header shows the sync state',
    async run({ page, baseUrl }) {
      await boot(page, baseUrl, '/', { signedInAs: 'lin@example.com' })
      const dialog = page.locator('[data-testid="desktop-cloud-auth-dialog"][data-step="sync-preference-confirmation"]')
      await dialog.waitFor()
      await dialog.getByTestId('cloud-auth-sync-workspace').first().locator('button[role="switch"]').click()
      await dialog.getByTestId('cloud-auth-sync-confirm').click()
      await dialog.waitFor({ state: 'detached' })
      await page.getByTestId('app-toast-success').filter({ hasText: 'Sync choice saved for this device.' }).waitFor()
      await page.getByTestId('app-header-cloud-sync-state').filter({ hasText: 'Sync healthy' }).waitFor()
    },
  },
  {
    name: 'cloud history: signed out it is unavailable; signed in, rows, detail and restore',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/sessions')
      await page.getByTestId('session-history-scope-cloud').click()
      await page.getByTestId('cloud-history-unavailable').waitFor()
      await shots(page, page.getByTestId('session-cloud-history'), outDir, 'cloud-history-unavailable')

      const hostile = '<img src=x onerror="window.__pwned=1">'
      await boot(page, baseUrl, '/sessions', { signedInAs: 'ada@example.com', syncEnabled: true, sessionCount: 12, sessionIdPrefix: hostile })
      await page.getByTestId('session-history-scope-cloud').click()
      await page.getByTestId('cloud-history-row').first().waitFor()
      expect((await page.getByTestId('cloud-history-row-session').first().textContent()) === `${hostile}0000`, 'the name as text')
      expect(!(await page.evaluate(() => window.__pwned)), 'no markup ran')
      await page.getByTestId('cloud-history-detail-counts').waitFor()
      const rows = page.getByTestId('cloud-history-row')
      await rows.nth(2).focus()
      await page.keyboard.press('Enter')
      await page.locator('[data-testid="cloud-history-row"][aria-pressed="true"]').nth(0).waitFor()
      expect((await rows.nth(2).getAttribute('aria-pressed')) === 'true', 'Enter selects the row')
      await page.getByTestId('cloud-history-detail-session').filter({ hasText: `${hostile}0002` }).waitFor()
      await shots(page, page.getByTestId('session-cloud-history'), outDir, 'cloud-history-detail')
      await page.getByTestId('cloud-history-detail-restore').click()
      await page.getByTestId('app-toast-success').filter({ hasText: `Restored session ${hostile}0002 to the local cache.` }).waitFor()
      expect((await rows.nth(2).getAttribute('aria-pressed')) === 'true', 'the restored row stays selected')
    },
  },
  {
    name: 'speed: cloud history of 500 sessions (first page of 200), first row and long tasks while the 20 s timer runs (reported)',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/sessions', { signedInAs: 'ada@example.com', syncEnabled: true, sessionCount: 500 })
      await page.getByTestId('session-history-scope-local').waitFor()
      await page.evaluate(() => {
        window.__longTasks = []
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration))
        }).observe({ type: 'longtask' })
        window.__firstRowAt = null
        new MutationObserver((_m, observer) => {
          if (document.querySelector('[data-testid="cloud-history-row"]')) {
            window.__firstRowAt = performance.now()
            observer.disconnect()
          }
        }).observe(document, { childList: true, subtree: true })
      })
      const pressedAt = await page.evaluate(() => performance.now())
      await page.getByTestId('session-history-scope-cloud').click()
      await page.getByTestId('cloud-history-row').first().waitFor()
      const firstRowMs = Math.round((await page.evaluate(() => window.__firstRowAt)) - pressedAt)
      // The tab asks for the first page of 200, as the list does by default; only the rows near the view are drawn.
      await page.waitForFunction(() => document.querySelector('[data-testid="cloud-history-list"] h3')?.textContent.includes('(200)'))
      await page.locator('[data-testid="cloud-history-rows"][data-virtual="true"]').waitFor()
      const rowCount = await page.getByTestId('cloud-history-row').count()
      expect(rowCount > 0 && rowCount < 200, `${rowCount} rows drawn of the first page of 200`)
      await page.getByTestId('desktop-main-body').evaluate((el) => (el.scrollTop = el.scrollHeight))
      await page.locator('[data-testid="cloud-history-row"][data-index="199"]').waitFor()
      const allRowsMs = Math.round((await page.evaluate(() => performance.now())) - pressedAt)
      const renderLongTasks = await page.evaluate(() => window.__longTasks.splice(0))
      // At least one automatic pass of the 20 s timer falls in this window.
      await page.waitForTimeout(22_000)
      const timerLongTasks = await page.evaluate(() => window.__longTasks)
      const figures = {
        cloudSessions: 500, rowsShown: rowCount, firstRowMs, allRowsMs,
        longTasksWhileRenderingMs: renderLongTasks, longTasksWhileTimerRunsMs: timerLongTasks, note: 'reported, never asserted',
      }
      await writeFile(path.join(outDir, 'cloud-history-500-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`cloud history 500: ${JSON.stringify(figures)}`)
    },
  },
]
