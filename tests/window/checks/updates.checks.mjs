// The updater in the real window of a build configured with no release feed: the check answers as
// such a build must, and nothing claims a check was made.
import assert from 'node:assert/strict'
import { okValue } from '../envelope.mjs'
import { open, text, WAIT_MS, windowHandle } from '../page-handle.mjs'

const NO_SOURCE = 'No update source is configured for this build.'

export const checks = [
  {
    name: 'updates: "Check for updates" in a build without a feed says so and leaves the badge at "Not checked yet"',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await open(driver, '/settings', 'settings-updates-card')
      await driver.until('the start-up check to have settled', async () =>
        (await text(driver, 'settings-update-status')) === 'Not checked yet', { timeoutMs: WAIT_MS })
      await h.getByTestId('settings-check-updates').click()
      await driver.until(`the toast "${NO_SOURCE}"`, () => driver.execute(
        `return [...document.querySelectorAll('[data-testid="app-toast-info"]')].some((t) => t.textContent.includes(arguments[0]))`,
        [NO_SOURCE]), { timeoutMs: WAIT_MS })
      assert.equal(await text(driver, 'settings-update-status'), 'Not checked yet')
      assert.ok(!(await text(driver, 'settings-updates-card')).includes('Already on the latest version.'))
      const install = await driver.shell('updater.downloadAndInstall', { rid: 1 })
      assert.equal(install?.ok, false, `an install with no feed answered ${JSON.stringify(install)}`)
      okValue(await driver.invoke('get_storage_stats'), 'the window serves calls afterwards')
      await h.screenshot('settings-updates-no-source')
    },
  },
]
