// The Settings updates card through its states on the preview client: up to date, an offer, its
// download and install, a failed check. The download's steps are held back, so each state is
// looked at while it lasts.
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function openSettings(page, baseUrl, appUpdate) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript(holdTimers)
  await page.addInitScript((u) => {
    window.__QUORVANE_BROWSER_FIXTURES__ = u ? { appUpdate: u } : {}
  }, appUpdate ?? null)
  await page.goto(`${baseUrl}/settings`)
  await page.getByTestId('settings-updates-card').waitFor()
}

const card = (page) => page.getByTestId('settings-updates-card')
const badge = (page) => page.getByTestId('settings-update-status')

async function badgeReads(page, text) {
  try {
    await badge(page).filter({ hasText: text }).waitFor({ timeout: 60_000 })
  } catch (err) {
    throw new Error(`the badge reads "${(await badge(page).textContent())?.trim()}", not "${text}"`)
  }
}

export const checks = [
  {
    name: 'updates card: up to date after the start-up check; a manual check says so',
    async run({ page, baseUrl, outDir }) {
      await openSettings(page, baseUrl)
      await badgeReads(page, 'Up to date')
      expect((await card(page).textContent()).includes('Never') === false, 'a check time is shown')
      await page.getByTestId('settings-check-updates').click()
      await page.getByTestId('app-toast-info').filter({ hasText: 'Already on the latest version.' }).waitFor()
      expect(await page.getByTestId('settings-install-update').isDisabled(), 'nothing to install')
      await card(page).screenshot({ path: path.join(outDir, 'update-card-up-to-date.png') })
    },
  },
  {
    name: 'updates card: a failed check names the step on the badge and says what failed under it',
    async run({ page, baseUrl, outDir }) {
      await openSettings(page, baseUrl, { availableVersion: '0.3.0', checkErrorMessage: 'Feed unreachable' })
      await badgeReads(page, 'Check failed')
      const tone = await badge(page).getAttribute('data-tone')
      expect(tone === 'danger', `badge tone ${tone}`)
      expect((await card(page).textContent()).includes('Feed unreachable'), 'the message under the badge')
      expect((await card(page).textContent()).includes('Last check attempt'), 'the failed attempt has its own time')
      // The start-up check raised no toast; one the user asks for does.
      expect((await page.getByTestId('app-toast-error').count()) === 0, 'no toast for the start-up check')
      await page.getByTestId('settings-check-updates').click()
      await page.getByTestId('app-toast-error').filter({ hasText: 'app-update: Feed unreachable' }).waitFor()
      expect(await page.getByTestId('settings-check-updates').isEnabled(), 'a check can be tried again')
      await card(page).screenshot({ path: path.join(outDir, 'update-card-error.png') })
    },
  },
  {
    name: 'updates card: an offer, its download step by step, then the installed version',
    async run({ page, baseUrl, outDir }) {
      await openSettings(page, baseUrl, { availableVersion: '0.3.0', notes: 'Faster capture.', publishedAt: '2026-05-01T10:00:00Z' })
      await badgeReads(page, 'Version 0.3.0 is available')
      const text = await card(page).textContent()
      expect(text.includes('Faster capture.') && text.includes('0.3.0'), `offer shown: ${text}`)
      expect(await page.getByTestId('settings-install-update').isEnabled(), 'install offered')
      await card(page).screenshot({ path: path.join(outDir, 'update-card-available.png') })

      await downloadStepByStep(page, outDir)
    },
  },
]

// The preview's download waits on timers between its progress steps; while held, each timer the
// page sets waits for a step of this check (a page-local hold: the checks share one context).
function holdTimers() {
  const realSetTimeout = window.setTimeout.bind(window)
  const held = []
  window.__heldTimers = {
    on: false,
    step() {
      held.shift()?.()
      return held.length
    },
  }
  window.setTimeout = (fn, ms, ...args) => {
    if (!window.__heldTimers.on) return realSetTimeout(fn, ms, ...args)
    held.push(() => fn(...args))
    return 0
  }
}

async function downloadStepByStep(page, outDir) {
  await page.evaluate(() => (window.__heldTimers.on = true))
  await page.getByTestId('settings-install-update').click()
  await badgeReads(page, 'Downloading update…')
  await card(page).getByText('0% downloaded').waitFor()
  expect(await page.getByTestId('settings-check-updates').isDisabled(), 'no check while downloading')
  await page.getByTestId('settings-install-update').filter({ hasText: 'Installing…' }).waitFor()
  await page.evaluate(() => window.__heldTimers.step())
  await card(page).getByText('50% downloaded').waitFor()
  await card(page).screenshot({ path: path.join(outDir, 'update-card-downloading.png') })
  await page.evaluate(() => {
    window.__heldTimers.on = false
    while (window.__heldTimers.step() > 0);
  })
  await badgeReads(page, 'Update installed. Restart requested.')
  expect((await card(page).textContent()).includes('0.3.0'), 'current version is the installed one')
  await page.getByTestId('app-toast-info').filter({ hasText: 'Restarting to finish installing the update.' }).waitFor()
}
