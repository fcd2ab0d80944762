// The cloud account and cloud sync in the real window against the fake cloud: sign up, verify and
// answer the sync choice (only Confirm or Logout ends that dialog), uploads counted in Settings, a
// cloud session listed, restored and found in Sessions, sign-out and sign-in again without a second
// question, a second account that gets no upload before its own choice nor after "off", Google sign-in through the recording browser with the redirect played here, and a
// stopped cloud that leaves at most one offline notice. No toast names a cloud command while the
// cloud is up. The account ends signed out.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'

const EMAIL = 'window.person@example.com'
const PASSWORD = 'window-password-123'
const SECOND_EMAIL = 'second.person@example.com'
const CLOUD_COMMANDS = [
  'restore_desktop_cloud_auth_session', 'signup_desktop_cloud_account', 'login_desktop_cloud_account',
  'confirm_desktop_cloud_email_verification', 'request_desktop_cloud_email_verification', 'logout_desktop_cloud_account',
  'start_desktop_cloud_google_login', 'complete_desktop_cloud_google_login', 'get_cloud_sync_status', 'set_cloud_sync_enabled',
  'confirm_cloud_sync_onboarding_decisions', 'run_cloud_sync_outbox', 'get_cloud_session_list', 'get_cloud_session_detail',
  'restore_cloud_session_manifest',
]
const DIALOG = '[data-testid="desktop-cloud-auth-dialog"]'
const atStep = (step) => `${DIALOG}[data-step="${step}"]`

const SIZES = [[1400, 920], [1100, 780]]

async function shots(driver, h, name) {
  for (const [w, hgt] of SIZES) {
    await driver.setWindowSize(w, hgt).catch(() => {})
    await new Promise((resolve) => setTimeout(resolve, 300))
    await h.screenshot(`${name}-${w}x${hgt}`)
  }
  await driver.setWindowSize(SIZES[0][0], SIZES[0][1]).catch(() => {})
}

// A toast reads as a sentence: no record dump in its text or details.
async function toastsAreSentences(driver) {
  for (const t of await toastTexts(driver)) assert.doesNotMatch(t, /[{}]/, `a toast with a record in it: ${t}`)
}

const toastTexts = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid="app-toast-info"], [data-testid="app-toast-error"], [data-testid="app-toast-success"]')]
     .map((e) => e.getAttribute('data-testid') + ' ' + (e.textContent || ''))`)
const dismissToasts = (driver) => driver.execute(
  `document.querySelectorAll('[data-testid="app-toast-dismiss"]').forEach((b) => b.click())`)

async function noCloudCommandToasts(driver, when) {
  const named = (await toastTexts(driver)).filter((t) => CLOUD_COMMANDS.some((c) => t.includes(c)))
  assert.deepEqual(named, [], `toasts naming a cloud command ${when}`)
}

async function waitText(driver, selector, what, test, timeoutMs = WAIT_MS) {
  let last = null
  await driver.until(what, async () => {
    last = await driver.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null', [selector])
    return last !== null && test(last)
  }, { timeoutMs, intervalMs: 300 }).catch((err) => {
    throw new Error(`${err.message} (last: ${JSON.stringify(last)})`)
  })
  return last
}

// The header's cloud indicator opens the account panel; its sign-in or sign-up button the dialog.
// The page's start-up ends by settling the dialog for the signed-out state, so one opened while it
// still runs closes again: opened once more then.
async function openDialog(driver, h, action) {
  for (let attempt = 0; attempt < 3; attempt++) {
    if (!(await h.locator(DIALOG).count())) {
      await h.getByTestId('app-header-cloud-mode-indicator').click()
      await driver.until(`the ${action} action`, () => driver.execute(
        `const all = document.querySelectorAll('[data-testid="sidebar-workspace-user-switcher-action-${action}"]');
         if (!all.length) return false; all[all.length - 1].click(); return true`), { timeoutMs: WAIT_MS })
      await h.locator(DIALOG).waitFor()
    }
    await new Promise((resolve) => setTimeout(resolve, 1000))
    if (await h.locator(DIALOG).count()) return
  }
  throw new Error(`the cloud dialog did not stay open for ${action}`)
}

async function signInWithPassword(driver, h, email = EMAIL) {
  await openDialog(driver, h, 'login')
  await h.locator(atStep('login')).waitFor()
  await h.getByTestId('cloud-auth-email').fill(email)
  await h.getByTestId('cloud-auth-password').fill(PASSWORD)
  await h.getByTestId('cloud-auth-sign-in').click()
}

// Signed in with the password, the dialog closed and the header reading linked.
async function signInLinked(driver, h) {
  await signInWithPassword(driver, h)
  await h.locator(DIALOG).waitFor({ state: 'detached' })
  await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'linked mode', (t) => t.includes('Cloud linked'))
}

async function signOutInSettings(driver, h) {
  await open(driver, '/settings')
  await h.getByTestId('settings-cloud-logout').click()
  await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'local mode', (t) => t.includes('Local only'))
}

const pressEscape = (driver) => driver.execute(
  `(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))`)

async function expectBlockingSyncStep(driver, h) {
  await h.locator(atStep('sync-preference-confirmation')).waitFor()
  await h.getByTestId('cloud-auth-sync-workspace').waitFor()
  await pressEscape(driver)
  await driver.execute(`document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 2, clientY: 2 }))`)
  await new Promise((resolve) => setTimeout(resolve, 500))
  assert.equal(await h.locator(atStep('sync-preference-confirmation')).count(), 1, 'the sync step refuses to close')
}

// What the fake cloud was asked of uploads since its log was last cleared: device registrations,
// upload resolves and commits.
async function uploadRequests(fixture) {
  const log = (await fixture.cloud.control('GET', '/__fake/requests')) ?? []
  return log.filter((r) => r.method === 'POST' && /^\/cloud-sync\/(devices\/register|upload-manifests\/(resolve|commit))$/.test(r.path))
    .map((r) => r.path)
}

// One upload pass, as the page's 20 s timer would start it.
async function runPass(driver) {
  const reply = await driver.invoke('run_cloud_sync_outbox', { input: { personId: null } })
  assert.ok(reply?.ok !== false, `the pass failed: ${JSON.stringify(reply)}`)
}

const switchState = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid="cloud-auth-sync-workspace"] button[role="switch"]')].map((b) => b.getAttribute('aria-checked'))`)

// Presses a Google button, takes the address the recording browser was given and does what the
// browser would: follows the authorization page's redirect to the application's loopback callback.
async function playGoogle(driver, h, fixture, button) {
  const before = (await readFile(fixture.browserLog, 'utf8').catch(() => '')).split('\n').filter(Boolean).length
  await h.getByTestId(button).click()
  const authUrl = await driver.until('the browser to be asked for the sign-in page', async () => {
    const lines = (await readFile(fixture.browserLog, 'utf8').catch(() => '')).split('\n').filter(Boolean)
    return lines.length > before ? lines[lines.length - 1] : null
  }, { timeoutMs: WAIT_MS })
  assert.ok(authUrl.startsWith(`${fixture.cloud.baseUrl}/o/oauth2/v2/auth?`), `opened ${authUrl}`)
  const consent = await fetch(authUrl, { redirect: 'manual' })
  const callback = consent.headers.get('location')
  assert.ok(callback && callback.startsWith('http://127.0.0.1:1456/'), `redirected to ${callback}`)
  assert.equal((await fetch(callback)).status, 200)
}

// Posts each [name, args] as a page call without waiting for it; the page keeps the count of calls
// sent and answered, of answers that are no envelope, of rejected posts, and whether answers came in
// another order than the calls. The counts start again with each page load.
const postCalls = (driver, calls) => driver.execute(
  `const s = (window.__lateCalls ??= { sent: 0, answered: 0, notEnvelopes: 0, rejected: 0, outOfOrder: false, last: 0 });
   const shell = window.__QUORVANE_SHELL__;
   if (!shell.__lateCalls) {
     const waiting = new Map();
     const own = shell.answer;
     shell.answer = (id, raw) => {
       const settle = waiting.get(id);
       if (settle) { waiting.delete(id); settle(raw) } else if (typeof own === 'function') own(id, raw);
     };
     shell.__lateCalls = waiting;
   }
   for (const [name, args] of arguments[0]) {
     const n = ++s.sent;
     const id = 2e15 + n;
     shell.__lateCalls.set(id, (raw) => {
       s.answered++;
       let envelope = null;
       try { envelope = typeof raw === 'string' ? JSON.parse(raw) : raw } catch (_) {}
       if (!envelope || typeof envelope.ok !== 'boolean') s.notEnvelopes++;
       if (n < s.last) s.outOfOrder = true;
       s.last = Math.max(s.last, n);
     });
     Promise.resolve(window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ id, kind: 'cmd', name, args })))
       .then((raw) => { if (raw !== undefined && raw !== null) s.rejected++ }, () => { s.rejected++ });
   }
   const { last, ...counts } = s;
   return counts;`, [calls])

export const checks = [
  {
    name: 'sign up, verify, answer the sync choice, see uploads counted, restore a cloud session and find it in Sessions',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await open(driver, '/')
      await openDialog(driver, h, 'signup')
      await h.locator(atStep('signup-workspace-type')).waitFor()
      await h.getByTestId('cloud-auth-continue-personal').click()
      await h.locator(atStep('signup-personal')).waitFor()
      await h.getByTestId('cloud-auth-email').fill(EMAIL)
      await h.getByTestId('cloud-auth-password').fill(PASSWORD)
      await h.getByTestId('cloud-auth-consent').click()
      await h.screenshot('cloud-signup')
      await h.getByTestId('cloud-auth-create').click()

      await h.locator(atStep('verify-email')).waitFor()
      // The fake cloud hands the code back as a non-production cloud does; the field takes it.
      const code = await driver.until('the code field to be filled', async () => {
        const v = await h.getByTestId('cloud-auth-code').inputValue()
        return /^\d{6}$/.test(v ?? '') ? v : null
      }, { timeoutMs: WAIT_MS })
      assert.match(String(code), /^\d{6}$/)
      await h.screenshot('cloud-verify')
      await h.getByTestId('cloud-auth-verify').click()

      await expectBlockingSyncStep(driver, h)
      await h.screenshot('cloud-sync-choice')
      await driver.execute(`document.querySelector('[data-testid="cloud-auth-sync-workspace"] button[role="switch"]').click()`)
      await h.getByTestId('cloud-auth-sync-confirm').click()
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'linked mode', (t) => t.includes('Cloud linked'))
      // What the sign-up leaves on screen: the saved choice, in a sentence; the rest is the centre's.
      await driver.until('the saved-choice toast', async () =>
        (await toastTexts(driver)).some((t) => t.includes('Sync choice saved for this device.')), { timeoutMs: WAIT_MS })
      const afterSignup = await toastTexts(driver)
      assert.deepEqual(afterSignup.filter((t) => !t.includes('Sync choice saved for this device.')), [], 'only the saved choice toasts')
      await toastsAreSentences(driver)
      await shots(driver, h, 'toasts-after-cloud-signup')

      await open(driver, '/settings')
      await h.getByTestId('settings-cloud-sync-card').waitFor()
      await h.getByTestId('settings-cloud-sync-run-now').click()
      const projected = await waitText(driver, '[data-testid="settings-cloud-sync-count-projected"]', 'uploads counted',
        (t) => Number(t.replace(/\D/g, '')) > 0, 180000)
      assert.ok(Number(projected.replace(/\D/g, '')) > 0)
      await h.screenshot('cloud-sync-card')
      await noCloudCommandToasts(driver, 'after sign-up and sync')

      await open(driver, '/sessions')
      await h.getByTestId('session-history-scope-cloud').click()
      await h.getByTestId('cloud-history-row').waitFor()
      const sessionId = await waitText(driver, '[data-testid="cloud-history-detail-session"]', 'the first row detail', (t) => t.length > 0)
      // Every uploaded session is held here, loaded by the Sessions list or not: each row is named.
      const bare = await driver.execute(
        `return [...document.querySelectorAll('[data-testid="cloud-history-row-session"]')]
           .filter((e) => e.textContent.trim() === e.getAttribute('title')).map((e) => e.getAttribute('title'))`)
      assert.deepEqual(bare, [], 'cloud history rows named only by their session id')
      await shots(driver, h, 'cloud-history')
      await h.getByTestId('cloud-history-detail-restore').click()
      await driver.until('the restore toast', async () =>
        (await toastTexts(driver)).some((t) => t.includes(`Restored session ${sessionId} to the local cache.`)), { timeoutMs: WAIT_MS })
      await h.getByTestId('session-history-scope-local').click()
      await h.locator('[data-testid="users-search-shell"] input').fill(sessionId)
      await h.locator(`[data-testid="users-table-row-${sessionId}"]`).waitFor()
      await noCloudCommandToasts(driver, 'after the restore')
      await dismissToasts(driver)
    },
  },
  {
    name: 'signed out and in again: the sync choice of this device is not asked twice',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await signOutInSettings(driver, h)
      await signInWithPassword(driver, h)
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await waitText(driver, '[data-testid="app-header-cloud-sync-state"]', 'the sync state', (t) => t === 'Sync healthy' || t === 'Syncing')
      await noCloudCommandToasts(driver, 'after signing in again')
      await signOutInSettings(driver, h)
    },
  },
  {
    name: 'a second account on this device: nothing goes up before its sync choice nor after "off"; its switch starts off',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await dismissToasts(driver)
      // The first account chose on and uploaded; a second one signs in on the same device.
      await fixture.cloud.control('POST', '/__fake/accounts', { email: SECOND_EMAIL, password: PASSWORD, firstName: 'Cleo', lastName: 'Second' })
      await fixture.cloud.control('DELETE', '/__fake/requests')
      await signInWithPassword(driver, h, SECOND_EMAIL)
      await expectBlockingSyncStep(driver, h)
      await waitText(driver, '[data-testid="cloud-auth-account-name"]', 'the second account', (t) => t === 'Cleo Second')
      assert.deepEqual(await switchState(driver), ['false'], 'the switch another account left on starts off')
      const dialogText = await driver.execute(`return document.querySelector('${DIALOG}').textContent`)
      assert.doesNotMatch(dialogText, /Persistence Identity|decisionKey|resolvedPersonId/, 'no internal keys on the dialog')
      await shots(driver, h, 'cloud-sync-options-new-account')

      await runPass(driver)
      assert.deepEqual(await uploadRequests(fixture), [], 'uploads before the choice')
      await h.getByTestId('cloud-auth-sync-confirm').click()
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await runPass(driver)
      assert.deepEqual(await uploadRequests(fixture), [], 'uploads after "off"')

      // Switched on in Settings: the device's sessions go up to this account.
      await open(driver, '/settings')
      await h.getByTestId('settings-cloud-sync-toggle').click()
      await driver.until('the switch on', () => driver.execute(
        `return document.querySelector('[data-testid="settings-cloud-sync-toggle"]')?.getAttribute('aria-checked') === 'true'`), { timeoutMs: WAIT_MS })
      await runPass(driver)
      const sent = await uploadRequests(fixture)
      assert.ok(sent.includes('/cloud-sync/upload-manifests/commit'), `uploads after "on": ${JSON.stringify(sent)}`)
      await signOutInSettings(driver, h)
    },
  },
  {
    name: 'Google sign-up and sign-in go through the recording browser with the redirect played; Logout ends the sync choice',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await open(driver, '/')
      // A first Google account is made by signing up with consent given.
      await openDialog(driver, h, 'signup')
      await h.getByTestId('cloud-auth-continue-personal').click()
      await h.locator(atStep('signup-personal')).waitFor()
      await h.getByTestId('cloud-auth-consent').click()
      await playGoogle(driver, h, fixture, 'cloud-auth-google-signup')
      await expectBlockingSyncStep(driver, h)
      await h.screenshot('cloud-google-sync-choice')
      await h.getByTestId('cloud-auth-sync-logout').click()
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'local mode', (t) => t.includes('Local only'))

      // Signed out from the sync step, no choice was stored: signing in again asks for it.
      await openDialog(driver, h, 'login')
      await playGoogle(driver, h, fixture, 'cloud-auth-google-login')
      await expectBlockingSyncStep(driver, h)
      await waitText(driver, '[data-testid="cloud-auth-account-name"]', 'the Google account', (t) => t.length > 0)
      // Sync on: an "off" here would switch the workspace off for the next account too.
      assert.deepEqual(await switchState(driver), ['false'], 'a new account\'s switch starts off')
      await driver.execute(`document.querySelector('[data-testid="cloud-auth-sync-workspace"] button[role="switch"]').click()`)
      await h.getByTestId('cloud-auth-sync-confirm').click()
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'linked mode', (t) => t.includes('Cloud linked'))
      await noCloudCommandToasts(driver, 'after Google sign-in')
      await signOutInSettings(driver, h)
    },
  },
  {
    name: 'a start while the cloud is down keeps the sign-in, reads offline without a toast, and syncs again when it answers',
    async run({ driver, fixture, outDir, restart }) {
      const h = windowHandle(driver, outDir)
      await dismissToasts(driver)
      await signInLinked(driver, h)
      // Down at the start and at the first retry (20 s later); the second retry (40 s after that) is answered.
      await fixture.cloud.control('POST', '/__fake/script', { method: 'POST', path: '/desktop/auth/refresh', status: 503,
        body: '{"code":"unavailable"}', times: 2 })
      await restart()
      await open(driver, '/')
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'offline mode', (t) => t.includes('Cloud offline'))
      assert.deepEqual(await toastTexts(driver), [], 'a cloud that is down at start is no toast')
      await shots(driver, h, 'toasts-after-start-with-cloud-down')
      // The notice of it is in the notification centre, in a sentence.
      await h.getByTestId('app-header-notification-center').click()
      await driver.until('the offline notice in the centre', () => driver.execute(
        `return [...document.querySelectorAll('[data-kind="notice"]')].some((e) => e.textContent.includes('Cloud offline'))`),
      { timeoutMs: WAIT_MS })
      await h.screenshot('notification-centre-start-with-cloud-down')
      await pressEscape(driver)
      await open(driver, '/settings')
      await h.getByTestId('settings-cloud-offline').waitFor()
      const endpoint = await waitText(driver, '[data-testid="settings-cloud-endpoint"]', 'the endpoint', (t) => t.length > 0)
      assert.ok(endpoint.includes(fixture.cloud.baseUrl), `the endpoint line reads ${endpoint}`)
      await driver.execute(`document.querySelector('[data-testid="settings-cloud-account-card"]').scrollIntoView({ block: 'start' })`)
      await shots(driver, h, 'settings-start-with-cloud-down')
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'linked again', (t) => t.includes('Cloud linked'), 150000)
      await waitText(driver, '[data-testid="app-header-cloud-sync-state"]', 'the sync state', (t) => t === 'Sync healthy' || t === 'Syncing')
      assert.deepEqual((await toastTexts(driver)).filter((t) => t.startsWith('app-toast-error')), [], 'no failure on the way')
      await h.screenshot('cloud-back-after-start')
      await signOutInSettings(driver, h)
    },
  },
  {
    name: 'a start while the cloud takes connections and does not answer reads connecting, then linked; a pressed pass reads syncing at once',
    async run({ driver, fixture, outDir, restart }) {
      const h = windowHandle(driver, outDir)
      await dismissToasts(driver)
      await signInLinked(driver, h)
      // The restore at start waits past the request's time limit; the retry after it is answered.
      await fixture.cloud.control('POST', '/__fake/script', { method: 'POST', path: '/desktop/auth/refresh', status: 503,
        body: '{"code":"unavailable"}', delayMs: 45000, times: 1 })
      await restart()
      await open(driver, '/settings')
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'connecting', (t) => t.includes('Cloud connecting'))
      const endpoint = await waitText(driver, '[data-testid="settings-cloud-endpoint"]', 'the endpoint', (t) => t.length > 0)
      assert.doesNotMatch(endpoint, /not configured/, 'a kept sign-in is not an unconfigured endpoint')
      assert.equal(await driver.execute(`return document.querySelector('[data-testid="settings-cloud-sync-state"]')?.textContent.trim() ?? null`),
        'Connecting')
      await driver.execute(`document.querySelector('[data-testid="settings-cloud-account-card"]').scrollIntoView({ block: 'start' })`)
      await shots(driver, h, 'settings-start-with-cloud-not-answering')
      await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'linked again', (t) => t.includes('Cloud linked'), 150000)
      await waitText(driver, '[data-testid="settings-cloud-sync-state"]', 'the healthy state', (t) => t === 'Sync healthy')

      // A pass whose registration the cloud holds: the card reads syncing while it waits. The 20 s
      // timer's pass may take a held reply first; the press comes once the button takes one again.
      await fixture.cloud.control('POST', '/__fake/script', { method: 'POST', path: '/cloud-sync/devices/register', status: 200,
        body: '{"workspaceDeviceId":"device-held"}', delayMs: 8000, times: 3 })
      await driver.until('Run sync now pressed', () => driver.execute(
        `const b = document.querySelector('[data-testid="settings-cloud-sync-run-now"]');
         if (!b || b.disabled) return false; b.click(); return true`), { timeoutMs: 120000, intervalMs: 200 })
      await waitText(driver, '[data-testid="settings-cloud-sync-state"]', 'the pass shown', (t) => t === 'Syncing')
      await h.screenshot('cloud-sync-pass-running')
      await waitText(driver, '[data-testid="settings-cloud-sync-run-now"]', 'the pass done', (t) => t === 'Run sync now', 120000)
      await dismissToasts(driver)
      await signOutInSettings(driver, h)
    },
  },
  {
    name: 'a start while the cloud takes connections and never answers: three minutes of page calls answered late and out of order, reloads between them, and the window stays up',
    async run({ driver, fixture, outDir, restart }) {
      const h = windowHandle(driver, outDir)
      await dismissToasts(driver)
      const mode = await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'the cloud mode', (t) => t.length > 0)
      if (!mode.includes('Cloud linked')) {
        await signInLinked(driver, h)
      }
      fixture.cloud.pause()
      try {
        await restart()
        // Three minutes from the start: each second calls answered at once, every tenth second calls
        // that wait on the cloud until their deadline (answered late, after the later quick ones), a
        // reload while the start's own cloud calls wait and another one later, and a stretch of half a
        // minute without calls of the check's own.
        const quick = [['get_bootstrap_state', {}], ['get_storage_stats', {}]]
        const slow = [['get_cloud_sync_status', {}], ['get_cloud_session_list', {}]]
        const reloadAt = new Set([5, 100])
        const quiet = (second) => second >= 120 && second < 150
        const pages = []
        let counts = null
        const headers = new Set()
        for (let second = 0; second < 180; second++) {
          try {
            if (reloadAt.has(second)) {
              if (counts) pages.push(counts)
              counts = null
              await driver.execute('location.reload()')
              await driver.waitForPage()
            }
            if (!quiet(second)) counts = await postCalls(driver, second % 10 === 0 ? [...slow, ...quick] : quick)
            headers.add(await driver.execute(
              `return document.querySelector('[data-testid="app-header-cloud-mode-indicator"]')?.textContent.trim() ?? ''`))
          } catch (err) {
            throw new Error(`the window stopped answering ${second} s into the start with the cloud silent: ${err.message}`)
          }
          await new Promise((resolve) => setTimeout(resolve, 1000))
        }
        counts = await postCalls(driver, [])
        pages.push(counts)
        console.log(`        (the header read ${JSON.stringify([...headers])})`)
        assert.ok([...headers].some((t) => t.includes('Cloud offline')), `the header read "Cloud offline" at some point: ${JSON.stringify([...headers])}`)
        okValue(await driver.invoke('get_bootstrap_state'), 'a call after three minutes with the cloud silent')
        for (const [i, page] of pages.entries()) {
          assert.ok(page.answered > 0, `page load ${i + 1} got answers: ${JSON.stringify(page)}`)
          assert.equal(page.notEnvelopes, 0, `every answer on page load ${i + 1} is an envelope: ${JSON.stringify(page)}`)
          assert.equal(page.rejected, 0, `no call of page load ${i + 1} was rejected: ${JSON.stringify(page)}`)
        }
        assert.ok(pages.some((p) => p.outOfOrder), `answers came in another order than the calls: ${JSON.stringify(pages)}`)
        await h.screenshot('cloud-silent-after-three-minutes')
      } finally {
        fixture.cloud.resume()
      }
      // The cloud answers every waiting request at once now: each call of the page gets its answer.
      try {
        await driver.until('every call of the page answered once the cloud answers', async () => {
          const now = await postCalls(driver, [])
          return now.answered === now.sent
        }, { timeoutMs: 150000, intervalMs: 1000 })
        okValue(await driver.invoke('get_bootstrap_state'), 'a call once the cloud answers again')
      } catch (err) {
        throw new Error(`the window stopped answering once the cloud answered again: ${err.message}`)
      }
      const after = await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'the cloud mode', (t) => t.length > 0)
      if (after.includes('Cloud linked')) await signOutInSettings(driver, h)
    },
  },
  {
    name: 'with the cloud stopped, sync passes leave at most one offline notice and no failure',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await dismissToasts(driver)
      await signInWithPassword(driver, h)
      await h.locator(DIALOG).waitFor({ state: 'detached' })
      await open(driver, '/settings')
      await h.getByTestId('settings-cloud-sync-card').waitFor()
      await fixture.cloud.stop()
      try {
        // Pressed while it is shown: the offline box takes the card's place after the first failure.
        await h.getByTestId('settings-cloud-sync-run-now').click()
        for (let i = 0; i < 3; i++) {
          await driver.execute(`document.querySelector('[data-testid="settings-cloud-sync-run-now"]')?.click()`)
          await new Promise((resolve) => setTimeout(resolve, 1500))
        }
        await waitText(driver, '[data-testid="settings-cloud-sync-state"]', 'the offline state', (t) => t === 'Sync offline')
        const toasts = await toastTexts(driver)
        const offline = toasts.filter((t) => t.includes('Cloud sync is temporarily offline'))
        assert.ok(offline.length <= 1, `offline notices: ${JSON.stringify(toasts)}`)
        assert.deepEqual(toasts.filter((t) => t.startsWith('app-toast-error')), [], 'an unreachable cloud is no failure')
        await h.screenshot('cloud-offline')
        await h.getByTestId('settings-cloud-logout').click()
        await waitText(driver, '[data-testid="app-header-cloud-mode-indicator"]', 'local mode', (t) => t.includes('Local only'))
      } finally {
        await fixture.cloud.start()
        await dismissToasts(driver)
      }
    },
  },
]
