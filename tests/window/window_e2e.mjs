// The real window against the real native side: starts WebKitWebDriver, which launches the
// application with a temporary HOME whose Codex home holds real session files and one long session
// written by `quorvane-dev gen-corpus` (fixture.largeSession: id, turns, calls), waits for the page
// and runs every check of checks/*.checks.mjs against the one window. Each such file exports
// `checks`: [{ name, run: async (ctx) => {} }]; a check fails by throwing. ctx holds the driver
// (driver.mjs), the fixture, outDir for screenshots and restart({ env }) for a fresh application
// process on the same HOME (with some variables changed, when given). The application talks to a fake cloud (quorvane-fake-cloud beside it, ctx.fixture.cloud)
// and opens web addresses in a recording browser registered for http and https in the fixture HOME,
// which only writes each address to ctx.fixture.browserLog. The cloud account keeps its refresh token in the Secret Service of the session bus: run the
// suite inside tests/support/keyring-session.sh, as scripts/run-tests.sh does.
// The Codex issuer and usage endpoint are the fake program built with the tests (fixture.fakeCodex:
// its base URL), so no check reaches the real services. Prints one line per check, then "N passed,
// N failed".
//
//   node tests/window/window_e2e.mjs --app build/quorvane [--driver WebKitWebDriver]
//        [--realdata DIR] [--out DIR] [name filters...]
// Run it under a display (xvfb-run -a).
import { execFileSync, spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import readline from 'node:readline'
import { cp, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { WindowDriver } from './driver.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '..', '..')

function options(argv) {
  const out = { filters: [] }
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    if (a.startsWith('--')) out[a.slice(2)] = argv[++i]
    else out.filters.push(a)
  }
  return out
}

async function listFiles(dir) {
  const out = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name)
    if (entry.isDirectory()) out.push(...(await listFiles(p)))
    else out.push(p)
  }
  return out
}

// A Codex home with the session trees of the real Codex runs merged under sessions/, the
// third-party sessions of older Codex versions and the Codex 0.125 edits-and-searches session
// beside them (the long generated session is added by main once the harness is known).
async function buildFixture(root, realdata) {
  const home = path.join(root, 'home')
  const codexHome = path.join(home, '.codex')
  await mkdir(path.join(codexHome, 'sessions'), { recursive: true })
  const generated = path.join(realdata, 'generated-codex-0.177.3')
  for (const run of await readdir(generated)) {
    const sessions = path.join(generated, run, 'codex-home', 'sessions')
    try {
      await cp(sessions, path.join(codexHome, 'sessions'), { recursive: true })
    } catch (err) {
      if (err.code !== 'ENOENT') throw err
    }
  }
  const older = path.join(codexHome, 'sessions', 'older')
  await mkdir(older, { recursive: true })
  const publicFiles = await listFiles(path.join(realdata, 'public')).catch((err) => {
    if (err.code === 'ENOENT') return []
    throw err
  })
  for (const file of [...publicFiles, ...(await listFiles(path.join(repo, 'tests', 'fixtures', 'formats')))]) {
    if (file.endsWith('.jsonl')) await cp(file, path.join(older, path.basename(file)))
  }
  const longPath = await writeLongPathSession(generated, codexHome)
  const sessionFiles = (await listFiles(path.join(codexHome, 'sessions'))).filter((f) => f.endsWith('.jsonl'))
  return { home, codexHome, sessionFiles, longPath, ...(await buildProjectFixture(root, home)) }
}

// A git repository with one commit in the fixture HOME, a plain folder beside it, and a `code`
// that records the paths it is asked to open, put first on PATH for the application.
async function buildProjectFixture(root, home) {
  const gitRepo = path.join(home, 'src', 'window-fixture-repo')
  await mkdir(path.join(gitRepo, 'docs'), { recursive: true })
  await writeFile(path.join(gitRepo, 'docs', 'README.md'), '# window fixture\n')
  const git = (...args) => execFileSync('git', ['-C', gitRepo, ...args], {
    stdio: 'ignore',
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'Fixture', GIT_AUTHOR_EMAIL: 'fixture@example.com',
      GIT_COMMITTER_NAME: 'Fixture', GIT_COMMITTER_EMAIL: 'fixture@example.com' },
  })
  git('init', '-q', '-b', 'main')
  git('add', '.')
  git('commit', '-q', '-m', 'fixture')
  const plainFolder = path.join(home, 'src', 'not-a-repository')
  await mkdir(plainFolder, { recursive: true })
  const bin = path.join(root, 'bin')
  const editorLog = path.join(root, 'editor-calls.log')
  await mkdir(bin, { recursive: true })
  await writeFile(path.join(bin, 'code'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${editorLog}'\n`, { mode: 0o755 })
  return { gitRepo, plainFolder, bin, editorLog, ...(await buildRecordingBrowser(root, home, bin)) }
}

// The desktop's default browser for http and https in the fixture HOME: a program that appends the
// address it is given to a log, so a check sees what the application opened and plays the rest.
async function buildRecordingBrowser(root, home, bin) {
  const browserLog = path.join(root, 'browser-calls.log')
  const program = path.join(bin, 'recording-browser')
  await writeFile(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`, { mode: 0o755 })
  const applications = path.join(home, '.local', 'share', 'applications')
  await mkdir(applications, { recursive: true })
  await writeFile(path.join(applications, 'quorvane-recording-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recording browser', `Exec=${program} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;', '',
  ].join('\n'))
  const defaults = ['[Default Applications]', 'x-scheme-handler/http=quorvane-recording-browser.desktop',
    'x-scheme-handler/https=quorvane-recording-browser.desktop', 'text/html=quorvane-recording-browser.desktop', '']
  await mkdir(path.join(home, '.config'), { recursive: true })
  await writeFile(path.join(home, '.config', 'mimeapps.list'), defaults.join('\n'))
  await writeFile(path.join(applications, 'mimeapps.list'), defaults.join('\n'))
  return { browserLog }
}

// The fake cloud program on a loopback port; stop() ends it, start() brings it back on the same port;
// pause() leaves it taking connections (the kernel's backlog) and answering none until resume().
function fakeCloud(binary) {
  let child = null
  let port = 0
  const cloud = {
    baseUrl: null,
    async start() {
      child = spawn(binary, port ? ['--port', String(port)] : [], { stdio: ['ignore', 'pipe', 'inherit'] })
      const exited = new Promise((_resolve, reject) => child.once('exit', (code) => reject(new Error(`fake cloud exited with ${code}`))))
      const listening = new Promise((resolve) => {
        let seen = ''
        child.stdout.on('data', (chunk) => {
          seen += chunk
          const m = /listening on (\S+)/.exec(seen)
          if (m) resolve(m[1])
        })
      })
      cloud.baseUrl = await Promise.race([listening, exited])
      exited.catch(() => {})
      port = Number(new URL(cloud.baseUrl).port)
    },
    async stop() {
      if (!child || child.exitCode !== null) return
      const gone = new Promise((resolve) => child.once('exit', resolve))
      child.kill('SIGCONT')
      child.kill('SIGTERM')
      await gone
    },
    pause() {
      child.kill('SIGSTOP')
    },
    resume() {
      if (child && child.exitCode === null) child.kill('SIGCONT')
    },
    async control(method, route, body) {
      const reply = await fetch(`${cloud.baseUrl}${route}`, {
        method, headers: body ? { 'content-type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined,
      })
      return reply.status === 204 ? null : reply.json().catch(() => null)
    },
  }
  return cloud
}

// The real Codex CLI for project threads, offline: the mock model on loopback, and a wrapper the
// application starts as CODEX_BIN that gives each managed Codex home the mock's provider (the
// application writes no config.toml there) before it runs the pinned CLI. Without the CLI the
// thread checks say why and skip.
async function startOfflineCodex(root, buildDir) {
  let launcher
  try {
    launcher = execFileSync('bash', [path.join(repo, 'scripts', 'codex-cli.sh'), buildDir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim()
  } catch (err) {
    return { error: `the Codex CLI could not be had: ${String(err.stderr || err.message).trim()}` }
  }
  const native = path.join(path.dirname(path.dirname(launcher)), '@openai', 'codex-linux-x64', 'vendor', 'x86_64-unknown-linux-musl', 'bin', 'codex')
  if (!existsSync(native)) return { error: `no native Codex binary at ${native}` }
  const mock = spawn('node', [path.join(repo, 'tests', 'support', 'mock-model.mjs'), '0'], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: mock.stdout })
  const requests = []
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the mock model did not report its port')), 20000)
    lines.on('line', (line) => {
      if (line.startsWith('listening ')) {
        clearTimeout(timer)
        resolve(Number(line.slice(10)))
      } else requests.push(line)
    })
    mock.on('error', reject)
  })
  const config = path.join(root, 'offline-codex-config.toml')
  await writeFile(config, [
    'model_provider = "mock"', 'model = "gpt-5"', 'check_for_update_on_startup = false', '[analytics]', 'enabled = false',
    '[model_providers.mock]', 'name = "mock"', `base_url = "http://127.0.0.1:${port}/v1"`, 'wire_api = "responses"', '',
  ].join('\n'))
  const wrapper = path.join(root, 'codex-offline.sh')
  await writeFile(wrapper, `#!/bin/sh\n[ -f "$CODEX_HOME/config.toml" ] || cp '${config}' "$CODEX_HOME/config.toml"\nexec '${native}' "$@"\n`, { mode: 0o755 })
  return { wrapper, port, requests, stop: () => mock.stdin.end() }
}

// One real exec session again under new ids, its prompt a complaint quoting a path without a break:
// the detail's key moments quote it, and it must wrap inside its card.
async function writeLongPathSession(generated, codexHome) {
  const day = path.join('sessions', '2026', '12', '15')
  const source = (await readdir(path.join(generated, 'exec', 'codex-home', day))).find((f) => f.endsWith('.jsonl'))
  const oldId = /([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.jsonl$/.exec(source)[1]
  const id = `${oldId.slice(0, -4)}f00d`
  const unbroken = `/home/devel/project/${'generated-artifacts-'.repeat(5)}output/bundle.js`
  const text = (await readFile(path.join(generated, 'exec', 'codex-home', day, source), 'utf8'))
    .replaceAll(oldId, id)
    .replaceAll('call_mock_', 'call_f00d_')
    .replaceAll('Run a shell command that prints hello', `This is wrong again: ${unbroken}`)
  await writeFile(path.join(codexHome, day, source.replace(oldId, id)), text)
  return { sessionId: id, unbroken }
}

// The fake Codex issuer and usage endpoint beside the application; its "listening on" line names it.
async function startFakeCodex(binary) {
  const child = spawn(binary, ['--email', 'window.signin@example.com', '--account-id', 'acct-window-signin'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  // Whatever way the run ends, the stand-in goes with it.
  process.once('exit', () => child.kill('SIGTERM'))
  const baseUrl = await new Promise((resolve, reject) => {
    let seen = ''
    child.stdout.on('data', (chunk) => {
      seen += chunk
      const line = /^listening on (\S+)$/m.exec(seen)
      if (line) resolve(line[1])
    })
    child.on('error', reject)
    child.on('exit', (code) => reject(new Error(`${binary} ended (${code}) before it listened`)))
  })
  return { child, baseUrl }
}

async function main() {
  const opts = options(process.argv.slice(2))
  const app = path.resolve(opts.app || path.join(repo, 'build', 'quorvane'))
  const outDir = path.resolve(opts.out || path.join(repo, 'build', 'window-e2e'))
  // The sessions the real Codex CLI wrote for this project are committed beside the tests.
  const realdata = path.resolve(opts.realdata || path.join(repo, 'tests', 'fixtures', 'realdata', 'codex-sessions'))
  await mkdir(outDir, { recursive: true })
  for (const old of (await readdir(outDir)).filter((f) => /^failed-\d+\.png$/.test(f))) await rm(path.join(outDir, old))

  const root = await mkdtemp(path.join(tmpdir(), 'quorvane-window-'))
  const fixture = await buildFixture(root, realdata)
  fixture.cloud = fakeCloud(path.join(path.dirname(app), 'quorvane-fake-cloud'))
  await fixture.cloud.start()
  const fakeCodex = await startFakeCodex(path.join(path.dirname(app), 'quorvane-fake-codex'))
  fixture.fakeCodex = fixture.fakeCodexUrl = fakeCodex.baseUrl
  const env = {
    ...process.env, HOME: fixture.home, PATH: `${fixture.bin}:${process.env.PATH}`,
    QUORVANE_CLOUD_API_BASE_URL: fixture.cloud.baseUrl, QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL: fixture.cloud.baseUrl,
    QUORVANE_CODEX_OAUTH_ISSUER_URL: fakeCodex.baseUrl, QUORVANE_CHATGPT_BACKEND_URL: fakeCodex.baseUrl,
  }
  for (const key of ['CODEX_HOME', 'CODEX_BIN', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'BROWSER'])
    delete env[key]
  fixture.offlineCodex = await startOfflineCodex(root, path.dirname(app))
  if (fixture.offlineCodex.wrapper) env.CODEX_BIN = fixture.offlineCodex.wrapper
  // What the headless harness captures from the same Codex home, into a store of its own: the
  // window must answer the same.
  const harness = path.join(path.dirname(app), 'quorvane-dev')
  // Beside the real sessions, one long session the harness writes: the detail screen's virtual
  // conversation and the tool output dialog are checked on it.
  const large = { turns: 2000, calls: 5000 }
  const written = execFileSync(harness, ['gen-corpus', fixture.codexHome, '--turns', String(large.turns), '--calls', String(large.calls)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  large.id = /^session: (\S+)$/m.exec(written)?.[1]
  if (!large.id) throw new Error(`gen-corpus named no session:\n${written}`)
  fixture.largeSession = large
  fixture.headlessDashboard = JSON.parse(
    execFileSync(harness, ['invoke', '--data-dir', path.join(root, 'harness-data'), 'get_dashboard_snapshot'], {
      env,
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  )
  const logs = []
  const driver = new WindowDriver({
    driverBinary: opts.driver || 'WebKitWebDriver',
    appBinary: app,
    env,
    log: (line) => logs.push(String(line)),
  })

  const suites = []
  for (const file of (await readdir(path.join(here, 'checks'))).filter((f) => f.endsWith('.checks.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(here, 'checks', file)).href)
    suites.push({ file, checks: mod.checks, rank: mod.runsFirst === true ? -1 : mod.runsLast === true ? 1 : 0 })
  }
  // The window as a user starts it must be seen before any other check has opened a panel or raised a toast.
  // A suite that adds sessions to the Codex home runs after those comparing with the home as it was.
  suites.sort((a, b) => a.rank - b.rank)

  let passed = 0
  let failed = 0
  try {
    await driver.start()
    await driver.openSession()
    await driver.waitForPage()
    const ctx = {
      driver,
      fixture,
      outDir,
      // With { env }, the application starts with those variables changed (undefined unsets one);
      // a later restart without it goes back to the suite's environment.
      async restart({ env: changed } = {}) {
        const wanted = changed ? { ...env, ...changed } : env
        for (const [key, value] of Object.entries(changed ?? {})) if (value === undefined) delete wanted[key]
        if (driver.env !== wanted && (changed || driver.env !== env)) {
          await driver.stop()
          driver.env = wanted
          await driver.start()
        } else {
          await driver.closeSession()
        }
        await driver.openSession()
        await driver.waitForPage()
      },
    }
    for (const { file, checks } of suites) {
      for (const check of checks) {
        const label = `${file.replace('.checks.mjs', '')} › ${check.name}`
        if (opts.filters.length && !opts.filters.some((f) => label.includes(f))) continue
        const started = Date.now()
        try {
          await check.run(ctx)
          passed++
          console.log(`  ok    ${label} (${Date.now() - started} ms)`)
        } catch (err) {
          failed++
          console.log(`  FAIL  ${label}\n${String(err?.stack || err).replace(/^/gm, '        ')}`)
          await driver.screenshot(path.join(outDir, `failed-${passed + failed}.png`)).catch(() => {})
        }
      }
    }
  } catch (err) {
    failed++
    console.log(`  FAIL  starting the window\n${String(err?.stack || err).replace(/^/gm, '        ')}`)
    console.log(logs.join('').slice(-4000))
  } finally {
    await driver.stop()
    fixture.offlineCodex.stop?.()
    await fixture.cloud.stop()
    fakeCodex.child.kill()
    await rm(root, { recursive: true, force: true })
  }
  console.log(`${passed} passed, ${failed} failed`)
  return failed === 0 ? 0 : 1
}

main().then((code) => process.exit(code), (err) => {
  console.error(err)
  console.log('0 passed, 1 failed')
  process.exit(1)
})
