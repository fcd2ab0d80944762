import path from 'node:path'

// The sections of the Design Lab, in the order the page shows them.
const SECTIONS = [
  ['buttons', 'Buttons'],
  ['cards', 'Cards and Tiles'],
  ['status', 'Status and Alerts'],
  ['forms', 'Form Controls'],
  ['overlays', 'Popovers and Dialogs'],
  ['empty-states', 'Empty States'],
  ['spacing', 'Spacing Scale'],
  ['layout', 'Layout Primitives'],
  ['typography', 'Typography and Headers'],
  ['card-optics', 'Optical Card Standards'],
  ['card-scale', 'Card Size Scale'],
  ['elevation-borders', 'Elevation and Borders'],
  ['color-standards', 'Color Standards'],
  ['search-field', 'Search Field Standard'],
  ['list-filters', 'List Surface and Filters'],
]

function assert(condition, message) {
  if (!condition) throw new Error(message)
}

async function openLab(page, baseUrl) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.getByTestId('design-lab').waitFor()
}

export const checks = [
  {
    name: 'design lab shows every section in order, one screenshot each',
    async run({ page, baseUrl, outDir }) {
      await openLab(page, baseUrl)
      const ids = await page.$$eval('[data-testid^="design-lab-section-"]', (els) => els.map((el) => el.id))
      assert(
        JSON.stringify(ids) === JSON.stringify(SECTIONS.map(([id]) => id)),
        `sections out of order or missing: ${ids.join(', ')}`,
      )
      await page.screenshot({ path: path.join(outDir, 'design-lab-00-top.png') })
      for (const [index, [id, title]] of SECTIONS.entries()) {
        const section = page.getByTestId(`design-lab-section-${id}`)
        const heading = await section.locator('[data-slot="vezi-section-header"] h2').first().textContent()
        assert(heading?.trim() === title, `section ${id} is titled "${heading}", expected "${title}"`)
        const n = String(index + 1).padStart(2, '0')
        await section.screenshot({ path: path.join(outDir, `design-lab-${n}-${id}.png`) })
      }
    },
  },
]

checks.push(
  {
    name: 'list specimen: search narrows rows and the count chip',
    async run({ page, baseUrl }) {
      await openLab(page, baseUrl)
      const surface = page.getByTestId('design-lab-list-surface')
      const count = surface.getByTestId('vezi-list-view-count')
      assert((await count.textContent())?.trim() === '3', 'expected 3 rows at first')
      await surface.getByTestId('vezi-search-field-trigger').click()
      const input = surface.getByTestId('vezi-search-field-input').first()
      await input.fill('HEALTHY')
      await page.waitForFunction(
        () => document.querySelector('[data-testid="vezi-list-view-count"]')?.textContent?.trim() === '1',
      )
      assert((await surface.getByTestId('design-lab-list-row').count()) === 1, 'expected one row for "healthy"')
      await input.fill('   ')
      await page.waitForFunction(
        () => document.querySelector('[data-testid="vezi-list-view-count"]')?.textContent?.trim() === '3',
      )
    },
  },
  {
    name: 'code view: each section keeps its own Usage or Standard Source choice',
    async run({ page, baseUrl }) {
      await openLab(page, baseUrl)
      await page.getByTestId('design-lab-view-source-buttons').click()
      const source = await page.getByTestId('design-lab-code-source-buttons').textContent()
      assert(source?.includes('<template>') && source.includes('Full-size bucket action'), 'full source not shown')
      assert((await page.getByTestId('design-lab-code-usage-cards').count()) === 1, 'cards section changed too')
      await page.getByTestId('design-lab-view-usage-buttons').click()
      await page.getByTestId('design-lab-code-usage-buttons').waitFor()
      assert((await page.getByTestId('design-lab-code-source-buttons').count()) === 0, 'source still shown')
    },
  },
  {
    name: 'sections carry their id and keep 32 px above them when scrolled into view',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/design-lab#color-standards`)
      await page.getByTestId('design-lab').waitFor()
      const margin = await page.$eval('#color-standards', (el) => getComputedStyle(el).scrollMarginTop)
      assert(margin === '32px', `scroll margin is ${margin}`)
    },
  },
  {
    name: 'toolbar search field: opens on click, Escape clears and collapses',
    async run({ page, baseUrl }) {
      await openLab(page, baseUrl)
      const field = page.getByTestId('design-lab-toolbar-search')
      const state = () => field.getAttribute('data-state')
      assert((await state()) === 'collapsed', 'starts collapsed')
      await field.click()
      assert((await state()) === 'open', 'opens on click')
      const input = field.getByTestId('vezi-search-field-input')
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'vezi-search-field-input')
      await page.keyboard.type('memory')
      await field.getByTestId('vezi-search-field-clear').waitFor()
      // The field widens in a transition: its width is read once that has run its course.
      await field.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)).then(() => true))
      const box = await field.boundingBox()
      assert(box && Math.round(box.width) === 288, `open width is ${box?.width}`)
      await input.press('Escape')
      await page.waitForFunction(
        () => document.querySelector('[data-testid="design-lab-toolbar-search"]')?.getAttribute('data-state') === 'collapsed',
      )
      assert((await input.inputValue()) === '', 'query cleared')
      await input.press('Escape')
      assert((await state()) === 'collapsed', 'second Escape changes nothing')
    },
  },
  {
    name: 'popover menus open where their anchor says',
    async run({ page, baseUrl, outDir }) {
      await openLab(page, baseUrl)
      const checkAlign = async (triggerId, menuId, expect) => {
        await page.getByTestId(triggerId).click()
        const menu = page.getByTestId(menuId)
        await menu.waitFor()
        await page.waitForTimeout(250)
        const t = await page.getByTestId(triggerId).boundingBox()
        const m = await menu.boundingBox()
        const near = (a, b) => Math.abs(a - b) <= 1.5
        if (expect.side === 'bottom') assert(m.y >= t.y + t.height, `${menuId} is not below its trigger`)
        else assert(m.y + m.height <= t.y, `${menuId} is not above its trigger`)
        // The kit may shift a menu to keep it in view; the alignment it chose is on the element.
        const placed = await menu.evaluate((el) => [el.dataset.side, el.dataset.align].join('-'))
        assert(placed === `${expect.side}-${expect.align}`, `${menuId} placed ${placed}`)
        if (expect.align === 'start') assert(near(m.x, t.x), `${menuId} is not start-aligned`)
        await page.keyboard.press('Escape')
        await menu.waitFor({ state: 'detached' })
      }
      await page.getByTestId('design-lab-section-overlays').scrollIntoViewIfNeeded()
      await checkAlign('design-lab-menu-bottom-end-trigger', 'design-lab-menu-bottom-end', { side: 'bottom', align: 'end' })
      await checkAlign('design-lab-menu-top-start-trigger', 'design-lab-menu-top-start', { side: 'top', align: 'start' })

      await page.getByTestId('design-lab-open-dialog').click()
      const dialog = page.getByTestId('design-lab-dialog')
      await dialog.waitFor()
      assert((await dialog.textContent())?.includes('System dialog shell'), 'dialog title missing')
      await page.waitForTimeout(400)
      await page.screenshot({ path: path.join(outDir, 'design-lab-dialog.png') })
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    },
  },
)

checks.push({
  name: 'the page document runs no inline script and carries a strict policy',
  async run({ page, baseUrl }) {
    const html = await (await fetch(`${baseUrl}/design-lab`)).text()
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)]
    assert(scripts.length > 0, 'no script tag at all')
    for (const [tag, body] of scripts) {
      assert(/\bsrc=/.test(tag) && body.trim() === '', `inline script in the page document: ${tag}`)
    }
    const policy = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/)?.[1] ?? ''
    assert(/script-src 'self'(;|$)/.test(policy), `script policy is "${policy}"`)
    // The policy is live: the lab still renders under it.
    const violations = []
    page.on('console', (msg) => {
      if (/Content Security Policy/i.test(msg.text())) violations.push(msg.text())
    })
    await openLab(page, baseUrl)
    assert(violations.length === 0, `policy violations: ${violations.join(' | ')}`)
  },
})

checks.push({
  name: 'one light theme, Inter subsets on demand, neutral default borders, 320 px minimum body',
  async run({ page, baseUrl }) {
    const fonts = []
    page.on('request', (req) => {
      if (req.url().endsWith('.woff2')) fonts.push(path.basename(new URL(req.url()).pathname))
    })
    await page.emulateMedia({ colorScheme: 'dark' })
    await openLab(page, baseUrl)
    await page.evaluate(() => document.fonts.ready)
    await page.setViewportSize({ width: 280, height: 700 })
    const look = await page.evaluate(() => {
      const probe = document.createElement('div')
      probe.style.borderWidth = '1px'
      document.body.append(probe)
      const border = getComputedStyle(probe).borderTopColor
      probe.remove()
      const body = getComputedStyle(document.body)
      return { background: body.backgroundColor, color: body.color, border, width: document.body.offsetWidth }
    })
    assert(look.background === 'rgb(244, 244, 245)', `dark appearance changed the background: ${look.background}`)
    assert(look.color === 'rgb(24, 24, 27)', `text colour is ${look.color}`)
    assert(look.border === 'rgb(212, 212, 216)', `bare border colour is ${look.border}`)
    assert(look.width === 320, `body is ${look.width} px wide at a 280 px viewport`)
    assert(
      fonts.length > 0 && fonts.every((f) => /^inter-latin-wght-normal-/.test(f)),
      `fonts fetched for latin text: ${fonts.join(', ')}`,
    )

    await page.evaluate(() => {
      const p = document.createElement('p')
      p.textContent = 'Ελληνικά Кириллица Tiếng Việt'
      document.body.prepend(p)
    })
    const wanted = ['greek', 'cyrillic', 'vietnamese']
    const fetched = (subset) => fonts.some((f) => f.startsWith(`inter-${subset}-wght-normal-`))
    for (let waited = 0; waited < 20_000 && !wanted.every(fetched); waited += 100) await page.waitForTimeout(100)
    for (const subset of wanted) {
      assert(fetched(subset), `no ${subset} subset fetched: ${fonts.join(', ')}`)
    }
  },
})
