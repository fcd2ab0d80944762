import path from 'node:path'

export const checks = [
  {
    name: 'design lab renders',
    async run({ page, baseUrl, outDir }) {
      await page.goto(`${baseUrl}/design-lab`)
      await page.getByTestId('design-lab').waitFor()
      await page.screenshot({ path: path.join(outDir, 'design-lab.png') })
    },
  },
]
