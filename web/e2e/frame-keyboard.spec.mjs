// The frame as a keyboard user and a long-list user meet it: dialogs that keep
// focus and lay out their buttons, popovers that give focus back, the sticky
// table header, the card list below 768 px, rows opened with Enter.
import path from 'node:path'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

function sessionsFixture(count) {
  return (n) => {
    const repos = ['quorvane', 'ledger-api', 'marketing-site']
    const sessions = Array.from({ length: n }, (_, i) => ({
      id: `s-${i}`,
      title: `Session ${i}: refactor the capture of tool calls`,
      projectName: repos[i % 3],
      cwd: `/home/dev/code/${repos[i % 3]}`,
      providerLabel: 'OpenAI / plus',
      updatedAt: new Date(Date.parse('2026-04-03T10:00:00Z') - i * 60_000).toISOString(),
      totalTokens: 1000 + i * 137,
      toolCalls: i % 50,
    }))
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions } }
  }
}

async function openSessions(page, baseUrl, count = 1000) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript(sessionsFixture(count), count)
  await page.goto(`${baseUrl}/sessions`)
}

const activeTestId = (page) =>
  page.evaluate(() => document.activeElement?.closest('[data-testid]')?.getAttribute('data-testid') ?? document.activeElement?.tagName)

export const checks = [
  {
    name: 'a dialog lays out a left-aligned header over a right-aligned row of buttons at 1440 px',
    async run({ page, baseUrl, outDir }) {
      await openSessions(page, baseUrl, 20)
      await page.getByTestId('users-table-row-s-0').waitFor()
      await page.getByTestId('users-custom-view-trigger').click()
      await page.getByTestId('users-view-editor-name').fill('Mine')
      await page.getByTestId('users-view-editor-save').click()
      await page.getByTestId('users-saved-view-badge-saved-view-1').click({ button: 'right' })
      await page.getByTestId('users-view-context-delete').click()
      const dialog = page.getByTestId('users-view-delete-dialog')
      await dialog.waitFor()
      await page.waitForTimeout(250)
      const layout = await dialog.evaluate((el) => {
        const footer = el.querySelector('[data-slot="dialog-footer"]')
        const header = el.querySelector('[data-slot="dialog-header"]')
        const buttons = [...footer.querySelectorAll('button')].map((b) => b.getBoundingClientRect())
        const box = footer.getBoundingClientRect()
        return {
          headerAlign: getComputedStyle(header).textAlign,
          footerDirection: getComputedStyle(footer).flexDirection,
          tops: buttons.map((b) => Math.round(b.top)),
          lefts: buttons.map((b) => Math.round(b.left)),
          widths: buttons.map((b) => Math.round(b.width)),
          lastRight: Math.round(buttons[buttons.length - 1].right),
          footerRight: Math.round(box.right),
          footerWidth: Math.round(box.width),
        }
      })
      expect(layout.headerAlign === 'left', `header text-align ${layout.headerAlign}`)
      expect(layout.footerDirection === 'row', `footer direction ${layout.footerDirection}`)
      expect(new Set(layout.tops).size === 1, `buttons on one line: ${layout.tops}`)
      expect(layout.lefts[0] < layout.lefts[1], 'Cancel before Delete')
      expect(Math.abs(layout.lastRight - layout.footerRight) <= 1, 'the row ends at the right edge')
      expect(layout.widths.every((w) => w < layout.footerWidth / 2), `buttons keep their own width: ${layout.widths}`)
      await page.screenshot({ path: path.join(outDir, 'dialog-delete-view.png') })
    },
  },
  {
    name: 'a modal dialog takes the focus, keeps it through Tab and gives it back to its trigger',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/design-lab`)
      const trigger = page.getByTestId('design-lab-open-dialog')
      await trigger.scrollIntoViewIfNeeded()
      await trigger.focus()
      await page.keyboard.press('Enter')
      await page.getByTestId('design-lab-dialog').waitFor()
      await page.waitForTimeout(250)
      const inside = () => page.evaluate(() => !!document.activeElement?.closest('[data-testid="design-lab-dialog"]'))
      expect(await inside(), 'focus moved into the dialog on open')
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab')
        expect(await inside(), `focus stayed inside after ${i + 1} presses, at ${await activeTestId(page)}`)
      }
      await page.keyboard.press('Escape')
      await page.getByTestId('design-lab-dialog').waitFor({ state: 'detached' })
      expect((await activeTestId(page)) === 'design-lab-open-dialog', `focus back on the trigger: ${await activeTestId(page)}`)
    },
  },
  {
    name: 'popovers give focus back to their trigger; the workspace switcher leaves it there on open',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/`)
      await page.getByTestId('active-account-menu-name').waitFor()
      const bell = page.getByTestId('app-header-notification-center')
      expect((await bell.getAttribute('aria-haspopup')) === 'dialog', 'the bell button announces its popup')
      await bell.focus()
      await page.keyboard.press('Enter')
      await page.getByTestId('app-header-notification-center-panel').waitFor()
      expect((await bell.getAttribute('aria-expanded')) === 'true', 'expanded while open')
      await page.keyboard.press('Escape')
      await page.getByTestId('app-header-notification-center-panel').waitFor({ state: 'detached' })
      expect((await activeTestId(page)) === 'app-header-notification-center', `focus back on the bell: ${await activeTestId(page)}`)
      const noHaspopupOnWrappers = await page.evaluate(
        () => [...document.querySelectorAll('[data-slot="vezi-popover-trigger"]')].every((el) => !el.hasAttribute('aria-haspopup')),
      )
      expect(noHaspopupOnWrappers, 'trigger wrappers carry no popup role')

      const switcher = page.getByTestId('sidebar-workspace-user-switcher-trigger')
      await switcher.focus()
      await page.keyboard.press('Enter')
      await page.getByTestId('sidebar-workspace-user-switcher-panel').waitFor()
      await page.waitForTimeout(200)
      expect((await activeTestId(page)) === 'sidebar-workspace-user-switcher-trigger', 'opening the switcher keeps focus on its trigger')
      expect((await page.getByTestId('sidebar-workspace-user-switcher-avatar').textContent()).trim() === 'D', 'one-word name gives one initial')
    },
  },
  {
    name: 'the table header stays in view after scrolling 3,000 px; a row opens with Enter',
    async run({ page, baseUrl, outDir }) {
      await openSessions(page, baseUrl, 1000)
      await page.getByTestId('users-table-row-s-0').waitFor()
      await page.getByTestId('desktop-main-body').evaluate((el) => (el.scrollTop = 3000))
      await page.waitForTimeout(150)
      const geometry = await page.evaluate(() => {
        const header = document.querySelector('[data-testid="users-table-header"]').getBoundingClientRect()
        const body = document.querySelector('[data-testid="desktop-main-body"]').getBoundingClientRect()
        return { headerTop: header.top, headerBottom: header.bottom, bodyTop: body.top }
      })
      expect(Math.abs(geometry.headerTop - geometry.bodyTop) <= 1, `header sticks at the top: ${JSON.stringify(geometry)}`)
      const atTop = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-testid^="users-table-header"]') !== null, {
        x: 700,
        y: geometry.headerTop + 20,
      })
      expect(atTop, 'the column names are what shows at the top')
      await page.screenshot({ path: path.join(outDir, 'long-list-scrolled.png') })

      const row = page.locator('[data-testid^="users-table-row-"]').nth(25)
      const id = (await row.getAttribute('data-testid')).replace('users-table-row-', '')
      await row.focus()
      await page.keyboard.press('Enter')
      await page.waitForURL(`${baseUrl}/sessions/${id}`)
    },
  },
  {
    name: 'below 768 px a card with text shows at every scroll position of 1,000 sessions',
    async run({ page, baseUrl, outDir }) {
      await page.setViewportSize({ width: 700, height: 900 })
      await openSessions(page, baseUrl, 1000)
      await page.getByTestId('users-card-scroll-viewport').waitFor()
      const max = await page.getByTestId('desktop-main-body').evaluate((el) => el.scrollHeight - el.clientHeight)
      // Positions count from the top of the card list: the screen may draw other cards (charts) above it.
      const listTop = await page.evaluate(() => {
        const body = document.querySelector('[data-testid="desktop-main-body"]')
        const list = document.querySelector('[data-testid="users-card-scroll-viewport"]')
        return Math.max(0, Math.round(list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop))
      })
      const positions = [listTop, listTop + 2000, listTop + 10000, listTop + 40000, Math.round((listTop + max) / 2), max - 3000, max]
      for (const top of positions) {
        await page.getByTestId('desktop-main-body').evaluate((el, t) => (el.scrollTop = t), top)
        await page.waitForTimeout(250)
        // Three points 40 px apart: one may fall in the 16 px gap between cards, not all three.
        const text = await page.evaluate(() => {
          const body = document.querySelector('[data-testid="desktop-main-body"]').getBoundingClientRect()
          for (const dy of [-40, 0, 40]) {
            const card = document.elementFromPoint(body.left + body.width / 2, body.top + body.height / 2 + dy)?.closest('[data-card]')
            const text = card?.textContent?.trim() ?? ''
            if (text) return text
          }
          return ''
        })
        expect(text.length > 0, `a card with text at scroll ${top} of ${max}`)
      }
      await page.getByTestId('desktop-main-body').evaluate((el, t) => (el.scrollTop = t), Math.round(max / 2))
      await page.waitForTimeout(150)
      await page.screenshot({ path: path.join(outDir, 'narrow-cards-middle.png') })
      await page.setViewportSize({ width: 1440, height: 900 })
    },
  },
  {
    name: 'back restores the main body scroll position; other navigation starts at the top; titles follow the route',
    async run({ page, baseUrl }) {
      await openSessions(page, baseUrl, 1000)
      await page.getByTestId('users-table-row-s-0').waitFor()
      expect((await page.title()) === 'Sessions · Quorvane', `title ${await page.title()}`)
      const body = page.getByTestId('desktop-main-body')
      await body.evaluate((el) => (el.scrollTop = 2000))
      await page.waitForTimeout(150)
      await page.locator('[data-testid^="users-table-row-"]').nth(30).click()
      await page.waitForURL(/\/sessions\/s-/)
      expect((await page.title()) === 'Session · Quorvane', `title ${await page.title()}`)
      expect((await body.evaluate((el) => el.scrollTop)) === 0, 'the detail starts at the top')
      await page.goBack()
      await page.getByTestId('users-table-row-s-40').waitFor()
      await page.waitForTimeout(300)
      const restored = await body.evaluate((el) => el.scrollTop)
      expect(Math.abs(restored - 2000) <= 2, `back restores 2000, got ${restored}`)
      await page.getByTestId('sidebar-link-design-lab').click()
      await page.waitForURL(`${baseUrl}/design-lab`)
      expect((await body.evaluate((el) => el.scrollTop)) === 0, 'a sidebar link starts at the top')
    },
  },
  {
    name: 'the list search is the kit field: named, focused on open, cleared by Escape',
    async run({ page, baseUrl }) {
      await openSessions(page, baseUrl, 50)
      await page.getByTestId('users-table-row-s-0').waitFor()
      const shell = page.getByTestId('users-search-shell')
      await shell.click()
      const input = shell.getByTestId('vezi-search-field-input')
      expect((await activeTestId(page)) === 'vezi-search-field-input', 'a click opens and focuses the field')
      const name = await input.evaluate((el) => el.labels?.[0]?.textContent?.trim() ?? '')
      expect(name === 'Search sessions', `the field is named by its label: "${name}"`)
      await page.keyboard.type('Session 7')
      await page.waitForTimeout(450)
      expect((await page.getByTestId('users-table-row-s-0').count()) === 0, 'the search narrowed the rows')
      await page.keyboard.press('Escape')
      expect((await input.inputValue()) === '', 'Escape clears the query')
      await page.getByTestId('users-table-row-s-0').waitFor()
    },
  },
]
