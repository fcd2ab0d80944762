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
