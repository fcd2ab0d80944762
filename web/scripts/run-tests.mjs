// The page's whole test run: type check (one test) beside the unit tests (each
// counts), a build when web/dist is missing or older than its sources, then
// the browser checks (each counts). Ends with "N passed, N failed".
import { spawn, spawnSync } from 'node:child_process'
import { mkdtemp, readFile, readdir, rm, stat } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const bin = (name) => path.join(webDir, 'node_modules', '.bin', name)
const failures = []
let passed = 0

function run(label, command, args) {
  console.log(`\n== ${label}`)
  const res = spawnSync(command, args, { cwd: webDir, stdio: 'inherit' })
  if (res.error) console.error(`${label}: cannot start ${command}: ${res.error.message}`)
  return res.status ?? 1
}

async function newestMtime(p) {
  let info
  try {
    info = await stat(p)
  } catch {
    return 0
  }
  if (!info.isDirectory()) return info.mtimeMs
  let newest = info.mtimeMs
  for (const entry of await readdir(p)) {
    if (entry === 'node_modules') continue
    newest = Math.max(newest, await newestMtime(path.join(p, entry)))
  }
  return newest
}

async function readJson(file) {
  try {
    return JSON.parse(await readFile(file, 'utf8'))
  } catch {
    return null
  }
}

// Runs in the background with its output held back, so that it can go beside another step.
function runQuietly(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: webDir, stdio: ['ignore', 'pipe', 'pipe'] })
    let output = ''
    child.stdout.on('data', (d) => (output += d))
    child.stderr.on('data', (d) => (output += d))
    child.on('error', (err) => resolve({ status: 1, output: `cannot start ${command}: ${err.message}` }))
    child.on('close', (status) => resolve({ status: status ?? 1, output }))
  })
}

const scratch = await mkdtemp(path.join(tmpdir(), 'quorvane-web-tests-'))
try {
  // 1. type check, beside the unit tests: it is one process, the tests leave a core to it
  const typecheck = runQuietly(bin('vue-tsc'), ['--noEmit', '-p', 'tsconfig.json'])

  // 2. unit tests
  const vitestJson = path.join(scratch, 'vitest.json')
  const vitestStatus = run('unit tests', bin('vitest'), [
    'run',
    '--passWithNoTests',
    '--reporter=default',
    '--reporter=json',
    `--outputFile.json=${vitestJson}`,
  ])
  const report = await readJson(vitestJson)
  if (!report) {
    failures.push(`unit tests: vitest exited with ${vitestStatus} and wrote no report`)
  } else {
    for (const file of report.testResults ?? []) {
      const rel = path.relative(webDir, file.name)
      if (!file.assertionResults?.length && file.status === 'failed') {
        failures.push(`unit ${rel}: ${file.message || 'failed to load'}`)
      }
      for (const t of file.assertionResults ?? []) {
        if (t.status === 'passed') passed++
        else if (t.status === 'failed') {
          failures.push(`unit ${rel} › ${t.fullName}\n${(t.failureMessages ?? []).join('\n')}`)
        }
      }
    }
    if (vitestStatus !== 0 && report.success !== false && !failures.some((f) => f.startsWith('unit'))) {
      failures.push(`unit tests: vitest exited with ${vitestStatus}`)
    }
  }

  console.log('\n== typecheck')
  const checked = await typecheck
  if (checked.output.trim()) console.log(checked.output.trimEnd())
  if (checked.status === 0) passed++
  else failures.push('typecheck: vue-tsc reported errors (see above)')

  // 3. build when needed
  const distIndex = path.join(webDir, 'dist', 'index.html')
  const builtAt = await newestMtime(distIndex)
  const sourcesAt = Math.max(
    ...(await Promise.all(
      ['src', 'packages', 'index.html', 'vite.config.ts', 'package-lock.json', 'tsconfig.json'].map((p) =>
        newestMtime(path.join(webDir, p)),
      ),
    )),
  )
  let built = true
  if (!builtAt || builtAt < sourcesAt) {
    if (run('build', bin('vite'), ['build']) !== 0) {
      built = false
      failures.push('build: vite build failed (see above)')
    }
  }

  // 4. browser checks
  if (built) {
    const e2eJson = path.join(scratch, 'e2e.json')
    const e2eStatus = run('browser checks', process.execPath, [path.join('scripts', 'e2e.mjs'), '--json', e2eJson])
    const results = await readJson(e2eJson)
    if (!results) failures.push(`browser checks: e2e exited with ${e2eStatus} and wrote no report`)
    else {
      for (const r of results) {
        if (r.ok) passed++
        else failures.push(`e2e ${r.file} › ${r.name}\n${r.error}`)
      }
    }
  }
} finally {
  await rm(scratch, { recursive: true, force: true })
}

if (failures.length) {
  console.log('\n== failures')
  for (const f of failures) console.log(`- ${f}`)
}
console.log(`${passed} passed, ${failures.length} failed`)
process.exit(failures.length ? 1 : 0)
