// The Projects screen and the Settings projects card.
//
// `projectChecks` take a page handle (open, getByTestId, locator, evaluate, screenshot) so the
// real window can run the same steps on a real repository; `checks` run them in headless
// Chromium on the preview data, and measure the first paint of a large workspace.
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { chromiumHandle, expect, settle, until } from './support/preview-page.mjs'

const text = async (locator) => ((await locator.textContent()) ?? '').trim()


/** The id of the detail's worktree row named `name`, once it is shown (null when `gone`). */
const worktreeRowId = (h, name) =>
  until(h, `the worktree ${name}`, (n) => {
    const row = [...document.querySelectorAll('[data-testid^="projects-worktree-"][data-testid$="-name"]')].find((e) => e.textContent.trim() === n)
    return row ? row.dataset.testid.replace(/^projects-worktree-/, '').replace(/-name$/, '') : null
  }, name)

const rowState = (h, id) => h.evaluate((i) => document.querySelector(`[data-testid="projects-worktree-${i}-state"]`)?.textContent.trim() ?? '', id)

export const projectChecks = {
  /** Adds the repository at `repoPath` (typed with spaces around it) and waits until it is selected. */
  async addProject(h, repoPath, displayName) {
    await h.open('/projects')
    await h.getByTestId('projects-add-card').waitFor()
    await h.getByTestId('projects-add-path').fill(`  ${repoPath}  `)
    await h.getByTestId('projects-add').click()
    await until(h, `${displayName} selected`, (name) =>
      document.querySelector('[data-testid="projects-detail-name"]')?.textContent.trim() === name &&
      document.querySelector('[data-testid="projects-add-path"]').value === '', displayName)
  },

  /**
   * Creates a worktree on the selected project, archives, restores and deletes it; the delete is
   * confirmed, and the confirmation of an archived worktree is the stronger one.
   * `afterStep(step, id)` lets the caller compare with what the native side stored; `options.focus`
   * checks that focus returns to the delete button (where a click focuses what it presses).
   */
  async worktreeLifecycle(h, { name, branch }, afterStep = async () => {}, options = {}) {
    await h.getByTestId('projects-create-name').fill(name)
    await h.getByTestId('projects-create-branch').fill(branch)
    await h.getByTestId('projects-create-submit').click()
    const id = await worktreeRowId(h, name)
    expect((await h.getByTestId('projects-create-name').inputValue()) === '', 'the create form is emptied after a create')
    await afterStep('created', id)

    await h.getByTestId(`projects-worktree-${id}-archive`).click()
    await until(h, 'the archived badge', (i) => document.querySelector(`[data-testid="projects-worktree-${i}-state"]`)?.textContent.trim() === 'Archived', id)
    expect((await h.getByTestId(`projects-worktree-${id}-archive`).count()) === 0, 'an archived worktree offers no archive')
    await afterStep('archived', id)

    await h.getByTestId(`projects-worktree-${id}-restore`).click()
    await until(h, 'the restored row', (i) => !!document.querySelector(`[data-testid="projects-worktree-${i}-archive"]`), id)
    expect((await rowState(h, id)) !== 'Archived', 'a restored worktree is active again')
    await afterStep('restored', id)

    // Cancelling keeps the worktree; archived again, the confirmation warns of the snapshot.
    await h.getByTestId(`projects-worktree-${id}-delete`).click()
    await h.getByTestId('projects-delete-confirm').waitFor()
    if (options.focus) {
      await until(h, 'focus inside the confirmation', () => !!document.activeElement?.closest('[data-testid="projects-delete-confirm"]'))
    }
    await h.getByTestId('projects-delete-confirm-cancel').click()
    await h.getByTestId('projects-delete-confirm').waitFor({ state: 'detached' })
    expect((await h.getByTestId(`projects-worktree-${id}-name`).count()) === 1, 'a cancelled delete keeps the worktree')
    if (options.focus) {
      const focused = await h.evaluate(() => document.activeElement?.dataset?.testid ?? null)
      expect(focused === `projects-worktree-${id}-delete`, `focus back on the delete button, not ${focused}`)
    }

    await h.getByTestId(`projects-worktree-${id}-archive`).click()
    await until(h, 'archived again', (i) => !!document.querySelector(`[data-testid="projects-worktree-${i}-restore"]`), id)
    await afterStep('rearchived', id)
    await h.getByTestId(`projects-worktree-${id}-delete`).click()
    await h.getByTestId('projects-delete-confirm-warning').waitFor()
    expect((await text(h.getByTestId('projects-delete-confirm-text'))).includes('snapshot'), 'the archived delete names the snapshot')
    await h.evaluate(() => Promise.all(document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)).then(() => true))
    await h.screenshot('projects-delete-confirm')
    await h.getByTestId('projects-delete-confirm-submit').click()
    await h.getByTestId(`projects-worktree-${id}-name`).waitFor({ state: 'detached' })
    await afterStep('deleted', id)
    return id
  },

  /**
   * Saves the card with a blank line among the roots and a blank custom command, then reads it
   * back after leaving the screen; `stored()`, where given, reads what the native side saved.
   */
  async settingsCard(h, roots, stored = null) {
    await h.open('/settings')
    await h.getByTestId('settings-projects-card').waitFor()
    await h.getByTestId('settings-scan-roots').fill(`  ${roots[0]}  \n\n${roots.slice(1).join('\n')}\n`)
    await h.getByTestId('settings-custom-editor').fill('   ')
    await h.getByTestId('settings-save-projects').click()
    await until(h, 'the save to end', () => document.querySelector('[data-testid="settings-save-projects"]')?.textContent.includes('Save project settings'))
    if (stored) {
      const saved = await stored()
      expect(JSON.stringify([...saved.scanRoots].sort()) === JSON.stringify([...roots].sort()), `saved roots ${JSON.stringify(saved.scanRoots)}`)
      expect(saved.customEditorCommand === null, 'a blank custom command is saved as none')
    }
    // Away and back: the card reads the saved values again.
    await h.open('/projects')
    await h.open('/settings')
    await until(h, 'the saved roots in the card', (expected) =>
      [...document.querySelector('[data-testid="settings-scan-roots"]').value.split('\n')].sort().join('\n') === expected,
    [...roots].sort().join('\n'))
    await h.screenshot('settings-projects-card')
  },
}


async function fresh(page, baseUrl, route = '/projects', init) {
  await page.goto(`${baseUrl}/design-lab`)
  await page.evaluate(() => localStorage.clear())
  if (init) await page.addInitScript(init)
  await page.goto(`${baseUrl}${route}`)
  await page.getByTestId('desktop-main-content').waitFor()
}

async function choose(page, triggerTestId, optionText) {
  await page.getByTestId(triggerTestId).click()
  await page.getByRole('option', { name: optionText, exact: true }).click()
}

const SIZES = [
  [1400, 920],
  [1100, 780],
]

export const checks = [
  {
    name: 'projects: the seeded project, its dirty worktree, the suggestions and the editor menu',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      await page.getByTestId('projects-detail-name').waitFor()
      expect((await text(page.getByTestId('projects-detail-name'))) === 'quorvane', 'the seeded project is selected')
      expect((await text(page.getByTestId('projects-worktree-fixture-worktree-threads-state'))) === 'Uncommitted changes', 'the dirty worktree')
      const candidates = await page.getByTestId('projects-candidate-name').allTextContents()
      expect(JSON.stringify(candidates) === '["ledger-api","marketing-site"]', `suggestions ${candidates}`)
      const matched = await page.getByTestId('projects-candidate-matched').allTextContents()
      expect(matched.every((m) => m.trim() === '1 matched session'), `singular matches: ${matched}`)
      expect((await text(page.getByTestId('projects-create-card'))).includes('/tmp/quorvane-browser/worktrees'), 'the create card names the root')

      // Tooltips are set up on the first hover or focus; focus stays on the control it reached.
      await page.getByTestId('projects-choose-folder').hover()
      await page.getByRole('tooltip', { name: 'Choose folder' }).first().waitFor()
      await page.getByTestId('projects-detail-rescan').focus()
      await page.getByRole('tooltip', { name: 'Rescan project' }).first().waitFor()
      expect(await page.evaluate(() => document.activeElement?.dataset.testid === 'projects-detail-rescan'), 'focus kept on the rescan button')

      // A branch of spaces leaves the create button disabled.
      await page.getByTestId('projects-create-name').fill('docs')
      await page.getByTestId('projects-create-branch').fill('   ')
      expect(await page.getByTestId('projects-create-submit').isDisabled(), 'create disabled for a blank branch')
      await page.getByTestId('projects-create-name').fill('')

      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height })
        await page.getByTestId('projects-detail-open-choose').click()
        await page.getByTestId('projects-detail-open-editor-windsurf').waitFor()
        expect((await page.getByTestId('projects-detail-open-editor-custom').count()) === 0, 'no custom editor without a command')
        await settle(page)
        await page.screenshot({ path: path.join(outDir, `projects-overview-${width}x${height}.png`) })
        await page.keyboard.press('Escape')
        await page.getByTestId('projects-detail-open-editor-windsurf').waitFor({ state: 'detached' })
      }
      await page.getByTestId('projects-detail-open-choose').click()
      await page.getByTestId('projects-detail-open-editor-cursor').click()
      await page.getByTestId('projects-detail-open-editor-cursor').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'projects: add by path, relink its session, create, archive, restore and delete a worktree',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      const h = chromiumHandle(page, baseUrl, outDir)
      await projectChecks.addProject(h, '/home/dev/code/ledger-api', 'ledger-api')
      // The project's own session is listed; a suggestion it covered is gone.
      await page.getByTestId('projects-session-session-3').waitFor()
      expect(!(await page.getByTestId('projects-candidate-name').allTextContents()).includes('ledger-api'), 'a managed repository is no longer suggested')

      await projectChecks.worktreeLifecycle(h, { name: 'docs', branch: 'feature/docs' }, undefined, { focus: true })

      await choose(page, 'projects-session-session-3-worktree', 'ledger-api · main')
      await page.getByTestId('projects-session-session-3-apply').click()
      await until(h, 'the relink to land', () => !document.querySelector('[data-testid="projects-session-session-3-apply"]')?.disabled)
      await page.getByTestId('projects-session-session-3-clear').click()
      await page.getByTestId('projects-session-session-3').waitFor({ state: 'detached' })
      expect((await text(page.getByTestId('projects-detail-tile-sessions'))).endsWith('0'), 'no linked sessions after the clear')
    },
  },
  {
    name: 'projects: the worktrees tab groups by project; removing the last project leaves the empty states',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl)
      const h = chromiumHandle(page, baseUrl, outDir)
      await projectChecks.addProject(h, '/home/dev/code/marketing-site', 'marketing-site')
      await page.getByTestId('projects-tab-worktrees').click()
      await page.getByTestId('projects-worktree-group-fixture-project-quorvane').waitFor()
      const groups = await page.locator('[data-testid^="projects-worktree-group-"] h2').allTextContents()
      expect(JSON.stringify(groups) === '["marketing-site","quorvane"]', `groups by name: ${groups}`)
      await page.screenshot({ path: path.join(outDir, 'projects-worktrees-tab.png') })

      await page.getByTestId('projects-tab-projects').click()
      for (let i = 0; i < 2; i++) {
        await page.getByTestId('projects-detail-remove').click()
        await page.waitForFunction((left) => document.querySelectorAll('[data-testid^="projects-managed-fixture"]').length === left, 1 - i)
      }
      await page.getByTestId('projects-managed-empty').waitFor()
      await page.getByTestId('projects-no-selection').waitFor()
      await page.screenshot({ path: path.join(outDir, 'projects-empty.png') })
    },
  },
  {
    name: 'settings: the projects card saves trimmed roots and reads them back',
    async run({ page, baseUrl, outDir }) {
      await fresh(page, baseUrl, '/settings')
      const h = chromiumHandle(page, baseUrl, outDir)
      await projectChecks.settingsCard(h, ['/home/dev/code', '/home/dev/src'])
    },
  },
  {
    name: 'projects: 200 projects and 2,000 worktrees, first paint (figures written to the output directory)',
    async run({ page, baseUrl, outDir }) {
      const init = `(() => {
        const projects = [], worktrees = []
        for (let p = 0; p < 200; p++) {
          const name = 'repo-' + String(p).padStart(3, '0'), root = '/home/dev/code/' + name
          projects.push({ id: 'p' + p, displayName: name, canonicalRepoRoot: root, canonicalGitCommonDir: root + '/.git',
            createdAt: '2026-04-01T00:00:00Z', updatedAt: '2026-04-01T00:00:00Z', lastScannedAt: null })
          for (let w = 0; w < 10; w++) worktrees.push({ id: 'p' + p + '-w' + w, projectId: 'p' + p, projectName: name, isRoot: w === 0,
            name: w === 0 ? name : 'feature-' + w, branchName: w === 0 ? 'main' : 'feature/' + w, headCommit: null,
            path: w === 0 ? root : root + '/.worktrees/feature-' + w, snapshotPath: null, isArchived: w > 7, isDirty: w % 3 === 1,
            lastSeenAt: null, lastOpenedAt: null })
        }
        window.__QUORVANE_BROWSER_FIXTURES__ = { projectManager: { projects, worktrees } }
        new MutationObserver((_, obs) => {
          if (window.__mountedAt === undefined && document.querySelector('[data-testid="projects-add-card"]')) window.__mountedAt = performance.now()
          if (document.querySelectorAll('[data-testid^="projects-managed-p"]').length >= 200 &&
              document.querySelector('[data-testid="projects-worktree-p0-w9-name"]')) {
            obs.disconnect()
            window.__listedAt = performance.now()
            requestAnimationFrame(() => setTimeout(() => (window.__paintedAt = performance.now()), 0))
          }
        }).observe(document, { childList: true, subtree: true })
      })()`
      await fresh(page, baseUrl, '/projects', init)
      await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 60_000 })
      const timing = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0]
        // From the screen's mount: the overview's loads, then every project and the selected detail drawn and painted.
        return {
          mountToListedMs: Math.round(window.__listedAt - window.__mountedAt),
          mountToPaintMs: Math.round(window.__paintedAt - window.__mountedAt),
          navigationToPaintMs: Math.round(window.__paintedAt),
          domContentLoadedMs: Math.round(nav?.domContentLoadedEventEnd ?? 0),
        }
      })
      // The whole workspace's worktrees: from the press until the tab is drawn and painted.
      const worktreesTabMs = await page.evaluate(() => new Promise((resolve) => {
        const t0 = performance.now()
        document.querySelector('[data-testid="projects-tab-worktrees"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
        const probe = () => {
          if (document.querySelector('[data-testid="projects-worktrees-list"][data-virtual="true"] [data-testid^="projects-all-worktree-"]')) {
            requestAnimationFrame(() => setTimeout(() => resolve(Math.round(performance.now() - t0)), 0))
          } else requestAnimationFrame(probe)
        }
        probe()
      }))
      const figures = { projects: 200, worktrees: 2000, ...timing, worktreesTabMs }
      await writeFile(path.join(outDir, 'projects-200-figures.json'), JSON.stringify(figures, null, 2))
      console.log(`        200 projects: ${JSON.stringify(figures)}`)
    },
  },
]
