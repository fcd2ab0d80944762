// Projects in the real window: the Settings card reads and saves the native project settings, no
// toast reports a project command, a session linked to a project shows the project's name, and the
// Projects screen adds the fixture repository, runs a worktree through its life with the
// confirmations shown, brings archived worktrees back as they were, lists every snapshot, and
// opens the project in the recording editor or says which editor is missing.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { okValue } from '../envelope.mjs'
import { open, WAIT_MS, windowHandle } from '../page-handle.mjs'
import { projectChecks } from '../../../web/e2e/projects.spec.mjs'

const PROJECT_COMMANDS = [
  'list_managed_projects', 'get_managed_project_detail', 'add_managed_project', 'remove_managed_project',
  'rescan_managed_project', 'list_project_candidates', 'get_project_manager_settings',
  'set_project_manager_settings', 'list_project_worktrees', 'relink_session_project', 'create_project_worktree',
  'archive_project_worktree', 'restore_archived_project_worktree', 'delete_project_worktree', 'open_project_path_in_editor',
  'list_archive_snapshots', 'restore_archive_snapshot', 'delete_archive_snapshot',
]

const worktrees = async (driver) => okValue(await driver.invoke('list_project_worktrees'), 'list_project_worktrees')
const stored = async (driver, id) => (await worktrees(driver)).find((w) => w.id === id)
const nativeProject = async (driver, name) =>
  okValue(await driver.invoke('list_managed_projects'), 'list_managed_projects').find((p) => p.displayName === name)
const editorCalls = (fixture) => readFile(fixture.editorLog, 'utf8').catch(() => '')

/** Waits for an error toast that carries `words`; returns its text. */
const errorToast = (driver, words) => driver.until(`a toast saying ${words}`, async () =>
  (await toastTexts(driver)).find((t) => t.includes(words)) ?? null, { timeoutMs: WAIT_MS, intervalMs: 300 })

const snapshots = async (driver) => okValue(await driver.invoke('list_archive_snapshots'), 'list_archive_snapshots')
const gitIn = (dir, ...args) => execFileSync('git', ['-C', dir, '-c', 'user.email=t@t', '-c', 'user.name=t', ...args], { encoding: 'utf8' })
const infoToast = (driver, words) => driver.until(`a toast saying ${words}`, async () =>
  (await toastTexts(driver)).find((t) => t.includes(words)) ?? null, { timeoutMs: WAIT_MS, intervalMs: 300 })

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
      // Away and back: the card reloads what the native side saved.
      await h.open('/projects')
      await h.open('/settings')
      await driver.until('the saved roots in the card again', () => driver.execute(
        `return document.querySelector('[data-testid="settings-scan-roots"]').value.split('\\n').sort().join('\\n') === arguments[0]`,
        [[...roots].sort().join('\n')]), { timeoutMs: WAIT_MS, intervalMs: 300 })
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
  {
    name: 'a folder outside any repository is refused with the native message; a path inside the fixture repository adds it',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/projects')
      await h.getByTestId('projects-add-path').fill(fixture.plainFolder)
      await h.getByTestId('projects-add').click()
      await errorToast(driver, fixture.plainFolder)
      assert.equal(await h.getByTestId('projects-add-path').inputValue(), fixture.plainFolder, 'the field keeps a refused path')
      // A path typed from the home is read from it: a missing one is said to be missing, by its full path.
      await h.getByTestId('projects-add-path').fill('~/src/app/lib')
      await h.getByTestId('projects-add').click()
      await errorToast(driver, `${path.join(fixture.home, 'src/app/lib')} does not exist`)
      for (const [width, height] of [[1100, 780], [1400, 920]]) {
        await driver.setWindowSize(width, height)
        await h.screenshot(`projects-missing-path-${width}x${height}`)
      }
      await projectChecks.addProject(h, path.join(fixture.gitRepo, 'docs'), 'window-fixture-repo')
      assert.equal((await nativeProject(driver, 'window-fixture-repo'))?.canonicalRepoRoot, fixture.gitRepo)
      await h.screenshot('projects')
    },
  },
  {
    name: 'the fixture repository\'s worktree is created, archived, restored and deleted on disk, with the confirmation shown',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/projects')
      await driver.until('the fixture project selected', async () =>
        (await h.getByTestId('projects-detail-name').textContent())?.trim() === 'window-fixture-repo', { timeoutMs: WAIT_MS, intervalMs: 300 })
      const earlier = new Set(await toastTexts(driver))
      const stored = async (id) => (await worktrees(driver)).find((w) => w.id === id)
      const seen = {}
      await projectChecks.worktreeLifecycle(h, { name: 'window-feature', branch: 'feature/window' }, async (step, id) => {
        const w = await stored(id)
        if (step === 'deleted') {
          assert.equal(w, undefined, 'a deleted worktree is no longer listed')
          assert.ok(!existsSync(seen.rearchivedPath), 'the deleted snapshot folder is gone')
          return
        }
        assert.equal(w.isArchived, step.endsWith('archived'), `${step}: archived flag`)
        assert.ok(existsSync(w.path), `${step}: ${w.path} on disk`)
        if (step === 'created') assert.equal(w.branchName, 'feature/window')
        if (step === 'archived') assert.ok(!existsSync(seen.createdPath), 'an archived checkout is moved away')
        seen[`${step}Path`] = w.path
        if (step === 'created' || step === 'restored') await h.screenshot(`projects-worktree-${step}`)
      })
      const named = (await toastTexts(driver)).filter((t) => !earlier.has(t) && (PROJECT_COMMANDS.some((c) => t.includes(c)) || t.startsWith('projects:')))
      assert.deepEqual(named, [], 'no error toast from the worktree commands')
    },
  },
  {
    name: 'worktree row buttons act on the first press with no hover before it: a click, and Enter on a focused button',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      const project = await nativeProject(driver, 'window-fixture-repo')
      const created = okValue(await driver.invoke('create_project_worktree', {
        input: { projectId: project.id, name: 'first-press', branchName: 'feature/first-press', createBranch: true, baseRef: null },
      }), 'create_project_worktree')
      const id = created.id
      await h.open('/projects')
      await h.getByTestId('projects-detail-rescan').click()
      const button = (action) => `[data-testid="projects-worktree-${id}-${action}"]`
      await h.locator(button('archive')).waitFor()

      // Toasts stack over the row's end; each press is made with none over the button.
      const clearToasts = () => driver.execute('document.querySelectorAll(\'[data-testid="app-toast-dismiss"]\').forEach((b) => b.click())', [])

      // A press straight onto the button, the pointer coming from far away.
      await clearToasts()
      await driver.movePointerAway()
      await driver.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', [button('archive')])
      await driver.clickElement(button('archive'))
      await driver.until('archived by the first press', async () => (await stored(driver, id))?.isArchived === true, { timeoutMs: WAIT_MS, intervalMs: 300 })
      await h.screenshot('projects-first-press-archived')

      // The keyboard reaches the restore button and presses it, the pointer still elsewhere.
      await h.locator(button('restore')).waitFor()
      await driver.movePointerAway()
      await driver.execute('document.querySelector(arguments[0]).focus()', [button('restore')])
      await driver.pressKey('\uE007')
      await driver.until('restored by the first press', async () => (await stored(driver, id))?.isArchived === false, { timeoutMs: WAIT_MS, intervalMs: 300 })

      // Delete asks first: the confirmation opens on the first press; cancelled, the worktree stays.
      await h.locator(button('delete')).waitFor()
      await clearToasts()
      await driver.movePointerAway()
      await driver.clickElement(button('delete'))
      await h.getByTestId('projects-delete-confirm').waitFor()
      await h.getByTestId('projects-delete-confirm-cancel').click()
      await h.getByTestId('projects-delete-confirm').waitFor({ state: 'detached' })
      assert.equal((await stored(driver, id))?.isArchived, false)
      okValue(await driver.invoke('delete_project_worktree', { worktreeId: id }), 'delete_project_worktree')
    },
  },
  {
    name: 'worktrees archived from the screen come back as they were: a detached one made outside the app at its place, one with staged and unstaged changes as it was; the Worktrees tab lists every snapshot',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      const project = await nativeProject(driver, 'window-fixture-repo')
      // One made outside the app, detached at a commit only it holds; one on a branch with
      // staged, unstaged and deleted files.
      const outside = path.join(fixture.home, 'src', 'outside-detached')
      gitIn(fixture.gitRepo, 'worktree', 'add', '-q', '--detach', outside)
      gitIn(outside, 'commit', '-q', '--allow-empty', '-m', 'only here')
      const detachedAt = gitIn(outside, 'rev-parse', 'HEAD').trim()
      const staged = okValue(await driver.invoke('create_project_worktree', {
        input: { projectId: project.id, name: 'staged-work', branchName: 'feature/staged', createBranch: true, baseRef: null },
      }), 'create_project_worktree')
      await writeFile(path.join(staged.path, 'docs', 'README.md'), '# staged\n')
      gitIn(staged.path, 'add', 'docs/README.md')
      await writeFile(path.join(staged.path, 'docs', 'README.md'), '# staged, then changed\n')
      await writeFile(path.join(staged.path, 'notes.md'), 'untracked\n')
      const status = (dir) => gitIn(dir, 'status', '--porcelain')
      const before = status(staged.path)
      const rowOf = async (p) => (await worktrees(driver)).find((w) => w.path === p)

      // The worktree git made outside the app appears once the project is rescanned.
      await h.open('/projects')
      await h.getByTestId('projects-detail-rescan').click()
      await driver.until('the outside worktree stored', async () => !!(await rowOf(outside)), { timeoutMs: WAIT_MS, intervalMs: 300 })
      for (const p of [outside, staged.path]) {
        const id = (await rowOf(p)).id
        await h.getByTestId(`projects-worktree-${id}-archive`).click()
        await driver.until(`${p} archived`, async () => (await stored(driver, id))?.isArchived === true, { timeoutMs: WAIT_MS, intervalMs: 300 })
      }
      assert.ok(!existsSync(outside) && !existsSync(staged.path), 'both folders moved into their snapshots')

      await h.getByTestId('projects-tab-worktrees').click()
      const listed = await snapshots(driver)
      await driver.until('every snapshot in the list', async () => (await h.getByTestId('projects-snapshot').count()) === listed.length,
        { timeoutMs: WAIT_MS, intervalMs: 300 })
      assert.ok(listed.length >= 2, `snapshots listed: ${listed.length}`)
      const facts = await driver.execute(`return [...document.querySelectorAll('[data-testid="projects-snapshot-facts"]')].map((e) => e.textContent)`)
      assert.ok(facts.every((f) => /\d/.test(f) && f.includes('Archived')), `size and date on every row: ${facts}`)
      // Toasts of earlier checks would cover the list in the record.
      await driver.execute(`document.querySelectorAll('[data-testid="app-toast-dismiss"], [data-testid="app-toast-sentiment-dismiss"]').forEach((b) => b.click())`)
      for (const [width, height] of [[1100, 780], [1400, 920]]) {
        await driver.setWindowSize(width, height)
        await h.screenshot(`projects-snapshots-${width}x${height}`)
      }

      // The detached one goes back to its own place, detached at its own commit, and says so.
      const detachedSnapshot = listed.find((s) => s.originalPath === outside)
      assert.equal(detachedSnapshot?.detached, true)
      await h.locator(`[data-testid="projects-snapshot"][data-path="${detachedSnapshot.path}"] [data-testid="projects-snapshot-restore"]`).click()
      await infoToast(driver, `to ${outside}.`)
      assert.equal(gitIn(outside, 'rev-parse', 'HEAD').trim(), detachedAt)
      assert.throws(() => gitIn(outside, 'symbolic-ref', '-q', 'HEAD'), 'restored detached')

      // The staged one, restored from its row, has the same staged and unstaged changes.
      await h.getByTestId('projects-tab-projects').click()
      const stagedId = (await snapshots(driver)).find((s) => s.originalPath === staged.path).worktreeId
      await h.getByTestId(`projects-worktree-${stagedId}-restore`).click()
      await infoToast(driver, `to ${staged.path}.`)
      assert.equal(status(staged.path), before)

      // A kept copy (its worktree restored) is deleted from the list after the confirmation.
      await h.getByTestId('projects-tab-worktrees').click()
      const copy = (await snapshots(driver)).find((s) => s.originalPath === outside && !s.worktreeId)
      await h.locator(`[data-testid="projects-snapshot"][data-path="${copy.path}"] [data-testid="projects-snapshot-delete"]`).click()
      await h.getByTestId('projects-snapshot-delete-confirm').waitFor()
      await h.getByTestId('projects-snapshot-delete-submit').click()
      await driver.until('the kept copy gone from disk', () => !existsSync(copy.path), { timeoutMs: WAIT_MS, intervalMs: 300 })
      await driver.setWindowSize(1400, 920)

      // The project has snapshots left: removing it asks what becomes of them.
      await h.getByTestId('projects-tab-projects').click()
      await h.getByTestId('projects-detail-remove').click()
      await h.getByTestId('projects-remove-confirm').waitFor()
      assert.match(await h.getByTestId('projects-remove-confirm-text').textContent(), /archived snapshots? \(/)
      await h.screenshot('projects-remove-confirm')
      await h.getByTestId('projects-remove-cancel').click()
      await h.getByTestId('projects-remove-confirm').waitFor({ state: 'detached' })
      assert.ok(await nativeProject(driver, 'window-fixture-repo'), 'a cancelled removal keeps the project')
    },
  },
  {
    name: 'opening in an editor that is not installed names the tool and the fallback tried',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/projects')
      await h.getByTestId('projects-detail-open-choose').click()
      await h.getByTestId('projects-detail-open-editor-windsurf').click()
      const shown = await errorToast(driver, 'windsurf is not installed (not found on the search path), and the fallback gtk-launch windsurf')
      console.log(`        ${shown.replace(/\s+/g, ' ').slice(0, 200)}`)
      await h.screenshot('projects-editor-missing')
    },
  },
  {
    name: 'bad worktree names and branches are refused with the native message and the form keeps its values',
    async run({ driver, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/projects')
      await h.getByTestId('projects-create-name').waitFor()
      const before = (await worktrees(driver)).length
      for (const [name, branch, base] of [['!!!', '???', ''], ['spaced', 'has space', ''], ['based', 'feature/based', '-x']]) {
        const earlier = new Set((await toastTexts(driver)).filter((t) => t.includes('projects:')))
        await h.getByTestId('projects-create-name').fill(name)
        await h.getByTestId('projects-create-branch').fill(branch)
        await h.getByTestId('projects-create-base-ref').fill(base)
        await h.getByTestId('projects-create-submit').click()
        const shown = await driver.until(`a new projects error toast for ${name}`, async () =>
          (await toastTexts(driver)).find((t) => t.includes('projects:') && !earlier.has(t)) ?? null, { timeoutMs: WAIT_MS, intervalMs: 300 })
        console.log(`        refused ${JSON.stringify([name, branch, base])}: ${shown.replace(/\s+/g, ' ').slice(0, 160)}`)
        assert.deepEqual(
          [await h.getByTestId('projects-create-name').inputValue(), await h.getByTestId('projects-create-branch').inputValue(),
            await h.getByTestId('projects-create-base-ref').inputValue()],
          [name, branch, base], 'the form keeps a refused worktree')
      }
      assert.equal((await worktrees(driver)).length, before, 'nothing was created')
      await h.screenshot('projects-create-refused')
      await h.getByTestId('projects-create-name').fill('')
      await h.getByTestId('projects-create-branch').fill('')
      await h.getByTestId('projects-create-base-ref').fill('')
    },
  },
  {
    name: 'the project opens in the recording editor, by default and from the editor menu',
    async run({ driver, fixture, outDir }) {
      const h = windowHandle(driver, outDir)
      await h.open('/projects')
      await h.getByTestId('projects-detail-open-default').click()
      await driver.until('the editor asked to open the repository', async () =>
        (await editorCalls(fixture)).split('\n').includes(fixture.gitRepo), { timeoutMs: WAIT_MS, intervalMs: 300 })
      await h.getByTestId('projects-detail-open-choose').click()
      await h.getByTestId('projects-detail-open-editor-vscode').click()
      await driver.until('a second opening', async () =>
        (await editorCalls(fixture)).split('\n').filter((l) => l === fixture.gitRepo).length === 2, { timeoutMs: WAIT_MS, intervalMs: 300 })
      const root = (await worktrees(driver)).find((w) => w.isRoot && w.path === fixture.gitRepo)
      assert.ok(root?.lastOpenedAt, 'the opening is stamped on the worktree')
      await h.screenshot('projects-opened')
      const project = await nativeProject(driver, 'window-fixture-repo')
      okValue(await driver.invoke('remove_managed_project', { projectId: project.id }), 'remove_managed_project')
    },
  },
]
