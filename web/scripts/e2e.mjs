// Runs every check of web/e2e/*.spec.mjs against the built page in headless
// Chromium. Each such file exports `checks`: an array of
// { name, run: async ({ page, baseUrl, outDir, context }) => {} }; a check
// fails by throwing. Each check gets a fresh page.
//
// The files run side by side, QUORVANE_E2E_WORKERS at a time (2 by default, 1
// on a single core), each in a browser with a profile of its own: a file's
// checks run in order in one browser, and share nothing with another file's.
//
// Prints one line per check, then "N passed, N failed". With --json FILE it
// also writes [{ file, name, ok, error }] there for scripts/run-tests.mjs.
import { readdir, mkdir, mkdtemp, rm, writeFile, stat } from 'node:fs/promises'
import { availableParallelism, tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { chromium } from 'playwright-core'
import { serveDist } from './serve.mjs'

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const distDir = path.join(webDir, 'dist')
const e2eDir = path.join(webDir, 'e2e')
const outDir = path.resolve(process.env.QUORVANE_E2E_OUT || path.join(webDir, 'e2e-out'))
const chromiumPath = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium'

const args = process.argv.slice(2)
const jsonIndex = args.indexOf('--json')
const jsonOut = jsonIndex >= 0 ? args[jsonIndex + 1] : null
const filters = jsonIndex < 0 ? args : args.filter((_a, i) => i !== jsonIndex && i !== jsonIndex + 1)

async function exists(p) {
  try {
    await stat(p)
    return true
  } catch {
    return false
  }
}

async function main() {
  if (!(await exists(path.join(distDir, 'index.html')))) {
    console.error(`no built page at ${distDir}: run "npm run build" first`)
    return 2
  }
  if (!(await exists(chromiumPath))) {
    console.error(`no browser at ${chromiumPath}: install Debian's chromium (apt-get install -y chromium)`)
    return 2
  }
  await mkdir(outDir, { recursive: true })

  const files = (await readdir(e2eDir)).filter((f) => f.endsWith('.spec.mjs')).sort()
  const suites = []
  const results = []
  // A check file that cannot load counts as one failed check; the others still run.
  for (const file of files) {
    try {
      const mod = await import(pathToFileURL(path.join(e2eDir, file)).href)
      if (!Array.isArray(mod.checks)) throw new Error(`${file} does not export an array "checks"`)
      suites.push({ file, checks: mod.checks })
    } catch (err) {
      const message = err?.stack || String(err)
      results.push({ file, name: '(loading the file)', ok: false, error: message })
      console.log(`  FAIL  ${file} › (loading the file)\n${message.replace(/^/gm, '        ')}`)
    }
  }

  const { server, baseUrl } = await serveDist(distDir)
  const selected = suites
    .map(({ file, checks }) => ({ file, checks: checks.filter((c) => !filters.length || filters.some((f) => `${file} › ${c.name}`.includes(f))) }))
    .filter((suite) => suite.checks.length)
  const workers = Math.max(1, Math.min(selected.length, Number(process.env.QUORVANE_E2E_WORKERS) || Math.min(2, availableParallelism())))
  const profiles = []

  async function runSuite(context, { file, checks }) {
    for (const check of checks) {
      const label = `${file} › ${check.name}`
      const page = await context.newPage()
      const pageErrors = []
      page.on('pageerror', (err) => pageErrors.push(err.message))
      const started = Date.now()
      try {
        await check.run({ page, baseUrl, outDir, context })
        if (pageErrors.length) throw new Error(`uncaught page error: ${pageErrors.join(' | ')}`)
        results.push({ file, name: check.name, ok: true })
        console.log(`  ok    ${label} (${Date.now() - started} ms)`)
      } catch (err) {
        const message = err?.stack || String(err)
        results.push({ file, name: check.name, ok: false, error: message })
        console.log(`  FAIL  ${label}\n${message.replace(/^/gm, '        ')}`)
      } finally {
        await page.close().catch(() => {})
      }
    }
  }

  // Each worker takes the next file until none is left, the largest first, and runs it in a
  // browser of its own: what one file's checks leave in a profile never meets another file.
  const queue = [...selected].sort((a, b) => b.checks.length - a.checks.length)
  async function worker() {
    for (let suite = queue.shift(); suite; suite = queue.shift()) await inOwnBrowser(suite)
  }
  async function inOwnBrowser(suite) {
    const userDataDir = await mkdtemp(path.join(tmpdir(), 'quorvane-e2e-chromium-'))
    profiles.push(userDataDir)
    const context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      viewport: { width: 1440, height: 900 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        '--disable-quic',
      ],
    })
    // Generous: CI machines may be busy building while the checks run.
    context.setDefaultTimeout(60_000)
    context.setDefaultNavigationTimeout(60_000)
    try {
      await runSuite(context, suite)
    } finally {
      await context.close().catch(() => {})
    }
  }

  console.log(`browser checks: ${workers} file${workers === 1 ? '' : 's'} at a time`)
  try {
    await Promise.all(Array.from({ length: workers }, () => worker()))
  } finally {
    server.close()
    for (const dir of profiles) await rm(dir, { recursive: true, force: true }).catch(() => {})
  }
  const passed = results.filter((r) => r.ok).length
  const failed = results.length - passed
  if (jsonOut) await writeFile(jsonOut, JSON.stringify(results, null, 2))
  console.log(`e2e screenshots in ${outDir}`)
  // Under run-tests.mjs the closing count line is that script's alone.
  if (jsonOut) console.log(`browser checks: ${passed} ok, ${failed} failing`)
  else console.log(`${passed} passed, ${failed} failed`)
  return failed ? 1 : 0
}

main().then(
  (code) => process.exit(code),
  (err) => {
    console.error(err?.stack || String(err))
    process.exit(2)
  },
)
