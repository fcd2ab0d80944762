// The generic list table on 1,000 preview sessions: virtual rows, sorting,
// grouping and column resizing.
import path from 'node:path'
import { chooseGrouping } from './screens.spec.mjs'

function expect(cond, message) {
  if (!cond) throw new Error(message)
}

async function openThousand(page, baseUrl) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript(() => {
    const repos = ['quorvane', 'ledger-api', 'marketing-site']
    const sessions = Array.from({ length: 1000 }, (_, i) => ({
      id: `s-${i}`,
      title: `Session ${i}`,
      projectName: repos[i % 3],
      cwd: `/home/dev/code/${repos[i % 3]}`,
      originator: 'codex_cli_rs',
      providerLabel: 'OpenAI / plus',
      updatedAt: new Date(Date.parse('2026-04-03T10:00:00Z') - i * 60_000).toISOString(),
      totalTokens: 1000 + i,
      toolCalls: i % 50,
      sentimentVote: { sentiment: 'positive' },
    }))
    window.__QUORVANE_BROWSER_FIXTURES__ = { sessionBrowserSnapshot: { sessions } }
  })
  await page.goto(`${baseUrl}/sessions`)
  await page.getByTestId('users-table-row-s-0').waitFor()
  // The screen draws the list's first page before the whole list arrives: wait until the table
  // holds all 1,000 rows.
  await page.waitForFunction(
    () => {
      const body = document.querySelector('[data-testid="users-table-row-s-0"]')?.parentElement
      return body !== undefined && body !== null && Math.abs(body.getBoundingClientRect().height - 64 * 1000) < 2
    },
    null,
    { timeout: 180_000 },
  )
}

const rowCount = (page) => page.locator('[data-testid^="users-table-row-"]').count()

export const checks = [
  {
    name: '1,000 rows keep only the visible window plus overscan in the document',
    async run({ page, baseUrl, outDir }) {
      await openThousand(page, baseUrl)
      const visibleRows = Math.ceil(900 / 64)
      let count = await rowCount(page)
      expect(count > 0 && count <= visibleRows + 2 * 20 + 1, `rendered ${count} rows at the top`)
      const heightOf = async (id) => page.evaluate((t) => document.querySelector(`[data-testid="${t}"]`)?.getBoundingClientRect().height ?? 0, id)
      const tbodyHeight = await page.evaluate(() => document.querySelector('[data-testid="users-table-row-s-0"]').parentElement.getBoundingClientRect().height)
      expect(Math.abs(tbodyHeight - 64 * 1000) < 2, `body keeps the full height: ${tbodyHeight}`)
      await page.getByTestId('desktop-main-body').evaluate((el) => (el.scrollTop = 64 * 500))
      await page.getByTestId('users-table-row-s-500').waitFor()
      count = await rowCount(page)
      expect(count <= visibleRows + 2 * 20 + 2, `rendered ${count} rows in the middle`)
      expect((await page.getByTestId('users-table-row-s-0').count()) === 0, 'first row left the document')
      const top = await heightOf('users-table-top-spacer')
      const bottom = await heightOf('users-table-bottom-spacer')
      expect(Math.abs(top + bottom + count * 64 - 64 * 1000) < 2, `spacers ${top} + ${bottom} + ${count} rows`)
      await page.screenshot({ path: path.join(outDir, 'frame-table-middle.png') })
    },
  },
  {
    name: 'a header press on a count sorts largest first, then smallest first, then back',
    async run({ page, baseUrl }) {
      await openThousand(page, baseUrl)
      // Tool calls is one of the columns offered under Display.
      await page.getByTestId('users-display-options-trigger').click()
      await page.getByTestId('users-display-column-toolCalls').click()
      await page.keyboard.press('Escape')
      const header = page.getByTestId('users-table-header-toolCalls')
      await header.click()
      await page.getByTestId('users-table-sort-indicator-toolCalls').waitFor()
      expect((await header.locator('xpath=..').getAttribute('aria-sort')) === 'descending', 'aria-sort descending')
      const firstId = () =>
        page.evaluate(() => document.querySelector('[data-testid^="users-table-row-"]').dataset.testid.replace('users-table-row-', ''))
      expect((await firstId()) === 's-49', `first after descending: ${await firstId()}`)
      await header.click()
      expect((await page.getByTestId('users-table-sort-indicator-toolCalls').getAttribute('data-direction')) === 'asc', 'ascending')
      // Equal counts keep their given order.
      expect((await firstId()) === 's-0', `first after ascending: ${await firstId()}`)
      await header.click()
      expect((await page.getByTestId('users-table-sort-indicator-toolCalls').count()) === 0, 'sort cleared')
    },
  },
  {
    name: 'grouping by project shows group rows that collapse',
    async run({ page, baseUrl, outDir }) {
      await openThousand(page, baseUrl)
      await chooseGrouping(page, 'projectName')
      await page.keyboard.press('Escape')
      const first = page.getByTestId('users-table-group-row-projectName:ledger-api')
      await first.waitFor()
      await page.screenshot({ path: path.join(outDir, 'frame-table-grouped.png') })
      await page.getByTestId('users-table-group-toggle-projectName:ledger-api').click()
      await page.getByTestId('users-table-group-row-projectName:marketing-site').waitFor()
      const rowsAfter = await page.evaluate(() =>
        [...document.querySelectorAll('tbody > tr[data-testid]')].slice(0, 3).map((r) => r.dataset.testid),
      )
      expect(
        rowsAfter[0] === 'users-table-group-row-projectName:ledger-api' &&
          rowsAfter[1] === 'users-table-group-row-projectName:marketing-site',
        `collapsed group keeps only its row: ${rowsAfter}`,
      )
    },
  },
  {
    name: 'dragging a resize handle widens the column within its limits',
    async run({ page, baseUrl }) {
      await openThousand(page, baseUrl)
      const col = page.getByTestId('users-table-col-projectName')
      const before = await col.evaluate((el) => el.getBoundingClientRect().width)
      const handle = await page.getByTestId('users-table-resize-projectName').boundingBox()
      await page.mouse.move(handle.x + 4, handle.y + handle.height / 2)
      await page.mouse.down()
      await page.mouse.move(handle.x + 84, handle.y + handle.height / 2, { steps: 5 })
      await page.mouse.up()
      const after = await col.evaluate((el) => el.getBoundingClientRect().width)
      expect(Math.abs(after - before - 80) <= 2, `width ${before} -> ${after}`)
      await page.mouse.move(handle.x + 84, handle.y + handle.height / 2)
      await page.mouse.down()
      await page.mouse.move(handle.x + 2000, handle.y + handle.height / 2, { steps: 5 })
      await page.mouse.up()
      const capped = await col.evaluate((el) => el.getBoundingClientRect().width)
      expect(Math.abs(capped - 280) <= 2, `capped at 280: ${capped}`)
    },
  },
  {
    name: 'below 768 px the list shows cards, from 768 px the table',
    async run({ page, baseUrl, outDir }) {
      await page.setViewportSize({ width: 767, height: 900 })
      await page.goto(`${baseUrl}/design-lab`)
      await page.evaluate(() => localStorage.clear())
      await page.goto(`${baseUrl}/sessions`)
      await page.getByTestId('users-card-scroll-viewport').waitFor()
      expect((await page.getByTestId('users-table-frame').count()) === 0, 'no table on a narrow window')
      await page.screenshot({ path: path.join(outDir, 'frame-table-cards.png') })
      await page.setViewportSize({ width: 768, height: 900 })
      await page.getByTestId('users-table-frame').waitFor()
      expect((await page.getByTestId('users-card-scroll-viewport').count()) === 0, 'no cards from 768 px')
    },
  },
]
