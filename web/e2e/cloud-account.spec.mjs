// The cloud account dialog step by step on the preview client: sign-in with its field checks and the
// sync choice that only Confirm or Logout ends, sign-up with consent and verification, a sign-in of
// an unconfirmed address, Google through a new browser tab, and the Settings cloud card.
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function boot(page, baseUrl, route = '/') {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('desktop-sidebar').waitFor()
  await page.getByTestId('active-account-menu-name').waitFor()
}

const dialog = (page) => page.getByTestId('desktop-cloud-auth-dialog')
const id = (page, testId) => dialog(page).getByTestId(testId)

async function openDialog(page, action) {
  await page.getByTestId('app-header-cloud-mode-indicator').click()
  await page.getByTestId(`sidebar-workspace-user-switcher-action-${action}`).last().click()
  await dialog(page).waitFor()
}

async function atStep(page, step, title) {
  await page.locator(`[data-testid="desktop-cloud-auth-dialog"][data-step="${step}"]`).waitFor()
  const shown = (await id(page, 'cloud-auth-title').textContent()).trim()
  expect(shown === title, `title "${shown}", not "${title}"`)
}

async function text(page, testId) {
  return (await id(page, testId).textContent()).trim()
}

// Finishes on the sync step: neither Escape nor a click outside closes it; Confirm does.
async function confirmSyncChoice(page, outDir, shot) {
  await atStep(page, 'sync-preference-confirmation', 'Sync Options')
  await dialog(page).getByTestId('cloud-auth-sync-workspace').first().waitFor()
  expect((await dialog(page).locator('[data-slot="dialog-close"], button:has-text("Close")').count()) === 0, 'no close button on the sync step')
  await page.keyboard.press('Escape')
  await page.mouse.click(5, 5)
  await page.waitForTimeout(300)
  expect(await dialog(page).isVisible(), 'the sync step stays open')
  await dialog(page).screenshot({ path: path.join(outDir, shot) })
  await id(page, 'cloud-auth-sync-confirm').click()
  await dialog(page).waitFor({ state: 'detached' })
}

export const checks = [
  {
    name: 'cloud dialog: sign-in checks its fields, then asks for the sync choice',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      await openDialog(page, 'login')
      await atStep(page, 'login', 'Sign in to personal cloud')
      expect(await id(page, 'cloud-auth-passkey').isDisabled(), 'passkey is never offered')
      await id(page, 'cloud-auth-email').fill('ada@example')
      await id(page, 'cloud-auth-password').click()
      await id(page, 'cloud-auth-sign-in').click({ force: true })
      expect((await text(page, 'cloud-auth-email-error')) === 'Enter a valid email address.', 'e-mail message')
      expect((await text(page, 'cloud-auth-password-error')) === 'Enter your password to continue.', 'password message')
      expect(await id(page, 'cloud-auth-sign-in').isDisabled(), 'sign in disabled')
      await id(page, 'cloud-auth-password-toggle').click()
      expect((await id(page, 'cloud-auth-password-toggle').getAttribute('aria-label')) === 'Hide password', 'toggle label')
      await dialog(page).screenshot({ path: path.join(outDir, 'cloud-dialog-login-invalid.png') })
      await id(page, 'cloud-auth-email').fill('  ada@example.com ')
      await id(page, 'cloud-auth-password').fill('secret')
      await id(page, 'cloud-auth-sign-in').click()
      await confirmSyncChoice(page, outDir, 'cloud-dialog-sync-step.png')
      await page.getByTestId('app-header-cloud-mode-indicator').filter({ hasText: 'Cloud linked' }).waitFor()
    },
  },
  {
    name: 'cloud dialog: sign-up needs a long password and consent, then verifies the code',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      await openDialog(page, 'signup')
      await atStep(page, 'signup-workspace-type', 'Choose your workspace type')
      expect((await id(page, 'cloud-auth-workspace-personal').getAttribute('aria-pressed')) === 'true', 'personal preselected')
      await dialog(page).screenshot({ path: path.join(outDir, 'cloud-dialog-workspace-type.png') })
      await id(page, 'cloud-auth-continue-personal').click()
      await atStep(page, 'signup-personal', 'Create your personal cloud account')
      await id(page, 'cloud-auth-email').fill('grace@example.com')
      await id(page, 'cloud-auth-password').fill('123456789   ')
      await id(page, 'cloud-auth-password').blur()
      expect((await text(page, 'cloud-auth-password-error')) === 'Password must be at least 10 characters.', 'password message')
      await id(page, 'cloud-auth-password').fill('long enough password')
      expect(await id(page, 'cloud-auth-create').isDisabled(), 'no account without consent')
      expect(await id(page, 'cloud-auth-google-signup').isDisabled(), 'no Google sign-up without consent')
      expect((await text(page, 'cloud-auth-consent-note')) === 'Legal consent is required before a cloud account can be created.', 'consent note')
      await id(page, 'cloud-auth-consent').click()
      expect(await id(page, 'cloud-auth-google-signup').isEnabled(), 'Google sign-up after consent')
      await dialog(page).screenshot({ path: path.join(outDir, 'cloud-dialog-signup.png') })
      await id(page, 'cloud-auth-create').click()
      await atStep(page, 'verify-email', 'Verify your email')
      expect((await text(page, 'cloud-auth-description')) === 'Enter the 6-digit code sent to grace@example.com.', 'verification text')
      const hint = await text(page, 'cloud-auth-code-hint')
      const code = hint.replace('Verification code (non-production): ', '')
      await id(page, 'cloud-auth-code').fill('12a456')
      expect(await id(page, 'cloud-auth-verify').isDisabled(), 'a code with a letter')
      await id(page, 'cloud-auth-code').fill(code)
      await dialog(page).screenshot({ path: path.join(outDir, 'cloud-dialog-verify.png') })
      await id(page, 'cloud-auth-verify').click()
      await confirmSyncChoice(page, outDir, 'cloud-dialog-sync-after-signup.png')
    },
  },
  {
    name: 'cloud dialog: an unconfirmed address moves to verification without an error box',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl)
      await openDialog(page, 'signup')
      await id(page, 'cloud-auth-continue-personal').click()
      await id(page, 'cloud-auth-email').fill('lin@example.com')
      await id(page, 'cloud-auth-password').fill('long enough password')
      await id(page, 'cloud-auth-consent').click()
      await id(page, 'cloud-auth-create').click()
      await atStep(page, 'verify-email', 'Verify your email')
      await id(page, 'cloud-auth-different-account').click()
      await atStep(page, 'signup-workspace-type', 'Choose your workspace type')
      await id(page, 'cloud-auth-to-login').click()
      await atStep(page, 'login', 'Sign in to personal cloud')
      await id(page, 'cloud-auth-email').fill('lin@example.com')
      await id(page, 'cloud-auth-password').fill('whatever')
      await id(page, 'cloud-auth-sign-in').click()
      await atStep(page, 'verify-email', 'Verify your email')
      expect((await text(page, 'cloud-auth-description')) === 'Enter the 6-digit code sent to lin@example.com.', 'verification text')
      expect((await id(page, 'cloud-auth-error').count()) === 0, 'no error box for the unconfirmed address')
      await dialog(page).screenshot({ path: path.join(outDir, 'cloud-dialog-unconfirmed.png') })
    },
  },
  {
    name: 'cloud dialog: Google sign-in opens a browser tab and signs in',
    async run({ page, baseUrl, outDir, context }) {
      await boot(page, baseUrl)
      // The sign-in page itself is not reached from the check: an empty page stands in for it.
      await context.route('https://accounts.google.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>sign-in</p>' }))
      await openDialog(page, 'login')
      const tab = context.waitForEvent('page')
      await id(page, 'cloud-auth-google-login').click()
      const opened = await tab
      expect(opened.url().startsWith('https://accounts.google.com/'), `opened ${opened.url()}`)
      await opened.close()
      await context.unroute('https://accounts.google.com/**')
      await confirmSyncChoice(page, outDir, 'cloud-dialog-google-sync.png')
    },
  },
  {
    name: 'settings cloud card: sign up, verify, linked tiles, sign out',
    async run({ page, baseUrl, outDir }) {
      await boot(page, baseUrl, '/settings')
      const card = page.getByTestId('settings-cloud-account-card')
      await card.waitFor()
      expect((await card.getByTestId('settings-cloud-mode').textContent()).trim() === 'Local only', 'local badge')
      await card.getByTestId('settings-cloud-tab-signup').click()
      await card.getByTestId('settings-cloud-email').fill(' mo@example.com ')
      await card.getByTestId('settings-cloud-password').fill('long enough password')
      expect(await card.getByTestId('settings-cloud-signup').isDisabled(), 'no sign-up without consent')
      await card.getByTestId('settings-cloud-consent').check()
      await card.screenshot({ path: path.join(outDir, 'settings-cloud-signup.png') })
      await card.getByTestId('settings-cloud-signup').click()
      const pending = card.getByTestId('settings-cloud-pending')
      await pending.waitFor()
      expect((await pending.textContent()).trim() === 'Verify mo@example.com to finish cloud account signup.', 'pending line')
      const hint = (await card.getByText('Verification code (non-production):').textContent()).trim()
      await card.getByTestId('settings-cloud-code').fill(hint.split(': ')[1])
      await card.screenshot({ path: path.join(outDir, 'settings-cloud-verify.png') })
      await card.getByTestId('settings-cloud-verify').click()
      // A first sign-in of this device still asks for the sync choice, over the screen.
      await confirmSyncChoice(page, outDir, 'settings-cloud-sync-step.png')
      await card.getByTestId('settings-cloud-linked').waitFor()
      expect((await card.getByTestId('settings-cloud-linked').textContent()).includes('mo@example.com'), 'account tile')
      await card.screenshot({ path: path.join(outDir, 'settings-cloud-linked.png') })
      await card.getByTestId('settings-cloud-logout').click()
      await card.getByTestId('settings-cloud-tab-login').waitFor()
    },
  },
]
