// Projects in the real window: the Settings card reads and saves the native project settings, no
// toast reports a project command, and a session linked to a project shows the project's name.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'

const PROJECT_COMMANDS = [
  'list_managed_projects', 'get_managed_project_detail', 'add_managed_project', 'remove_managed_project',
  'rescan_managed_project', 'list_project_candidates', 'get_project_manager_settings',
  'set_project_manager_settings', 'list_project_worktrees', 'relink_session_project',
]

const settings = async (driver) => okValue(await driver.invoke('get_project_manager_settings'), 'get_project_manager_settings')

const toastTexts = (driver) => driver.execute(
  `return [...document.querySelectorAll('[data-testid^="app-toast-"]')].map((e) => e.textContent || '')`)

export const checks = [
  {
    name: 'settings load the project settings, a save stores them natively, and no toast names a project command',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const before = await settings(driver)
      assert.equal(before.activeWorktreesRoot, path.join(fixture.home, 'worktrees'))
      await h.open('/settings')
      await h.getByTestId('settings-projects-card').waitFor()
      // The card shows what the native side answers: its inputs hold the two roots.
      await driver.until('the native worktree roots in the project card', () => driver.execute(
        `const card = document.querySelector('[data-testid="settings-projects-card"]');
         const values = [...card.querySelectorAll('input')].map((i) => i.value);
         return values.includes(arguments[0]) && values.includes(arguments[1])`,
        [before.activeWorktreesRoot, before.archiveRoot]), { timeoutMs: WAIT_MS, intervalMs: 300 })
      assert.equal(await h.getByTestId('settings-projects-load-error').count(), 0)

      const roots = [path.join(fixture.home, 'src'), fixture.home]
      await h.getByTestId('settings-scan-roots').fill(roots.join('\n'))
      await h.getByTestId('settings-save-projects').click()
      await driver.until('the saved scan roots in the native settings', async () => {
        const now = await settings(driver)
        return JSON.stringify(now.scanRoots) === JSON.stringify([...roots].sort())
      }, { timeoutMs: WAIT_MS, intervalMs: 300 })
      await h.screenshot('settings-projects')
      await h.getByTestId('settings-scan-roots').fill('')
      await h.getByTestId('settings-save-projects').click()
      await driver.until('the scan roots cleared again', async () => (await settings(driver)).scanRoots.length === 0,
        { timeoutMs: WAIT_MS, intervalMs: 300 })

      const named = (await toastTexts(driver)).filter((t) => PROJECT_COMMANDS.some((c) => t.includes(c)))
      assert.deepEqual(named, [], 'toasts naming a project command')
    },
  },
  {
    name: 'a session linked to a project added natively is listed under the project\'s name',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const dir = await mkdtemp(path.join(tmpdir(), 'quorvane-window-project-'))
      const repo = path.join(dir, 'window-check-repo')
      execFileSync('git', ['init', '-q', repo])
      try {
        const detail = okValue(await driver.invoke('add_managed_project', { path: repo }), 'add_managed_project')
        assert.equal(detail.project.displayName, 'window-check-repo')
        const session = fixture.headlessDashboard.recentSessions[0].id
        okValue(await driver.invoke('relink_session_project', { input: { sessionId: session, projectId: detail.project.id } }),
          'relink_session_project')
        await open(driver, '/')
        await h.open('/sessions')
        await driver.until(`the project name in the row of ${session}`, () => driver.execute(
          `const cell = document.querySelector('[data-testid="users-table-cell-' + arguments[0] + '-projectName"]');
           return !!cell && cell.textContent.includes('window-check-repo')`, [session]),
        { timeoutMs: WAIT_MS, intervalMs: 300 })
        okValue(await driver.invoke('remove_managed_project', { projectId: detail.project.id }), 'remove_managed_project')
      } finally {
        await rm(dir, { recursive: true, force: true })
      }
    },
  },
]
