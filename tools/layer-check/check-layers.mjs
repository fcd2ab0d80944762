#!/usr/bin/env node
// Holds the native source to the layers of src/README.md: its "may include" table lists the rooms
// (top-level folders of src/) from the top down, each with the rooms whose headers it may include.
// Every quoted #include that names another room must be allowed by the including room's row; two
// rooms that include each other are reported as a circle. Angle-bracket includes are libraries.
// The page's modules (web/src, tests aside) get the one rule that is cheap there: no import circle,
// type-only imports included.
//   node tools/layer-check/check-layers.mjs [SRC_DIR]      the native rule (default: the checkout's src/)
//   node tools/layer-check/check-layers.mjs --page [DIR]   the page rule (default: the checkout's web/src/)
// Prints one line per fault, as FILE:LINE: ..., and exits 1 when there is any.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const SOURCE_EXTENSIONS = new Set(['.h', '.hpp', '.c', '.cc', '.cpp'])
const EVERY_ROOM_BELOW = 'every room below'

// The table under the header row "| room | may include |": [{room, mayInclude: Set, line}], top first.
export function readLayerTable(readmeText, readmeName = 'README.md') {
  const lines = readmeText.split('\n')
  const start = lines.findIndex((l) => /^\|\s*room\s*\|\s*may include\s*\|\s*$/i.test(l.trim()))
  if (start < 0) return { rows: [], faults: [`${readmeName}: no "| room | may include |" table`] }
  const parsed = []
  for (let i = start + 2; i < lines.length && lines[i].trim().startsWith('|'); ++i) {
    const cells = lines[i].trim().replace(/^\||\|$/g, '').split('|').map((c) => c.trim())
    parsed.push({ line: i + 1, room: roomName(cells[0]), allowed: cells[1] ?? '' })
  }
  const faults = []
  const rows = parsed.map((row, index) => {
    const below = parsed.slice(index + 1).map((r) => r.room)
    let mayInclude
    if (row.allowed.toLowerCase() === EVERY_ROOM_BELOW) {
      mayInclude = new Set(below)
    } else {
      mayInclude = new Set([...row.allowed.matchAll(/`([^`]+)`/g)].map((m) => roomName(m[1])))
      for (const other of mayInclude) {
        if (!below.includes(other))
          faults.push(`${readmeName}:${row.line}: ${row.room}/ may include ${other}/, which is not a room below it`)
      }
    }
    return { room: row.room, mayInclude, line: row.line }
  })
  const seen = new Set()
  for (const row of rows) {
    if (!row.room) faults.push(`${readmeName}:${row.line}: a row names no room`)
    else if (seen.has(row.room)) faults.push(`${readmeName}:${row.line}: ${row.room}/ is listed twice`)
    seen.add(row.room)
  }
  return { rows, faults }
}

function roomName(cell) {
  return (cell ?? '').replace(/`/g, '').replace(/\/+$/, '').trim()
}

function* sourceFiles(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) yield* sourceFiles(full)
    else if (SOURCE_EXTENSIONS.has(path.extname(entry.name))) yield full
  }
}

// Every fault of the tree under srcDir, as text lines naming files relative to the checkout.
export function checkLayers(srcDir) {
  const root = path.dirname(path.resolve(srcDir))
  const rel = (p) => path.relative(root, p)
  const readme = path.join(srcDir, 'README.md')
  const { rows, faults } = readLayerTable(fs.readFileSync(readme, 'utf8'), rel(readme))
  const table = new Map(rows.map((r) => [r.room, r]))

  for (const entry of fs.readdirSync(srcDir, { withFileTypes: true })) {
    if (entry.isDirectory() && !table.has(entry.name))
      faults.push(`${rel(path.join(srcDir, entry.name))}/: not a room of the table in ${rel(readme)}`)
    else if (entry.isFile() && SOURCE_EXTENSIONS.has(path.extname(entry.name)))
      faults.push(`${rel(path.join(srcDir, entry.name))}: a source file outside every room`)
  }

  // room -> included room -> the first include that makes the edge
  const edges = new Map()
  for (const [room] of table) {
    const dir = path.join(srcDir, room)
    if (!fs.existsSync(dir)) continue
    for (const file of sourceFiles(dir)) {
      const lines = fs.readFileSync(file, 'utf8').split('\n')
      lines.forEach((text, index) => {
        const m = /^\s*#\s*include\s*"([^"]+)"/.exec(text)
        if (!m) return
        const target = includedRoom(srcDir, file, m[1])
        if (!target || target === room) return
        const where = `${rel(file)}:${index + 1}`
        if (!table.has(target)) {
          faults.push(`${where}: includes "${m[1]}" of ${target}/, which is not a room of the table`)
          return
        }
        if (!table.get(room).mayInclude.has(target))
          faults.push(`${where}: includes "${m[1]}": ${room}/ may not include ${target}/ (${rel(readme)})`)
        if (!edges.has(room)) edges.set(room, new Map())
        if (!edges.get(room).has(target)) edges.get(room).set(target, `${where} includes "${m[1]}"`)
      })
    }
  }
  for (const [a, targets] of edges) {
    for (const [b, first] of targets) {
      const back = edges.get(b)?.get(a)
      if (back && a < b) faults.push(`circle: ${a}/ and ${b}/ include each other (${first}; ${back})`)
    }
  }
  return faults
}

// The room an include names: by its first path part when that is a folder of src/, else by the
// file it resolves to beside the including file; none for a header outside src/.
function includedRoom(srcDir, file, spec) {
  const first = spec.split('/')[0]
  if (spec.includes('/') && first !== '.' && first !== '..' && fs.existsSync(path.join(srcDir, first))) return first
  const beside = path.relative(srcDir, path.resolve(path.dirname(file), spec))
  if (beside.startsWith('..') || path.isAbsolute(beside) || !fs.existsSync(path.join(srcDir, beside))) return null
  return beside.split(path.sep)[0]
}

const PAGE_EXTENSIONS = ['.ts', '.vue']
// `import … from '…'` and `export … from '…'` over any number of lines, and `import '…'`;
// dynamic `import('…')` loads later and makes no circle.
const STATIC_IMPORT = /^[ \t]*(?:import|export)\s+(?:[\w$*{},\s])*?\bfrom\s*['"]([^'"]+)['"]|^[ \t]*import\s*['"]([^'"]+)['"]/gm

function* pageModules(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) {
      if (entry.name !== '__tests__' && entry.name !== 'node_modules') yield* pageModules(full)
    } else if (PAGE_EXTENSIONS.includes(path.extname(entry.name)) && !/\.(test|spec)\.ts$/.test(entry.name)) {
      yield full
    }
  }
}

// The module a specifier names: "@/..." from the page's root, "./..." from the importing file;
// none for a package.
function resolvePageModule(pageDir, from, spec) {
  let base
  if (spec.startsWith('@/')) base = path.join(pageDir, spec.slice(2))
  else if (spec.startsWith('./') || spec.startsWith('../')) base = path.resolve(path.dirname(from), spec)
  else return null
  for (const candidate of [base, ...PAGE_EXTENSIONS.map((e) => base + e), path.join(base, 'index.ts')])
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate
  return null
}

// Every import circle among the page's modules, one line each, naming every import on the way round.
export function checkImportCircles(pageDir) {
  const root = path.dirname(path.dirname(path.resolve(pageDir)))
  const rel = (p) => path.relative(root, p)
  const imports = new Map() // module -> [{ target, line, spec }]
  for (const file of pageModules(pageDir)) {
    const edges = []
    const text = fs.readFileSync(file, 'utf8')
    for (const m of text.matchAll(STATIC_IMPORT)) {
      const spec = m[1] ?? m[2]
      const target = resolvePageModule(pageDir, file, spec)
      if (target) edges.push({ target, line: text.slice(0, m.index).split('\n').length, spec })
    }
    imports.set(file, edges)
  }
  // Strongly connected groups (Tarjan); each group of two or more modules holds a circle.
  const order = new Map()
  const low = new Map()
  const stack = []
  const onStack = new Set()
  const groups = []
  let next = 0
  const visit = (v) => {
    order.set(v, next)
    low.set(v, next++)
    stack.push(v)
    onStack.add(v)
    for (const { target } of imports.get(v) ?? []) {
      if (!imports.has(target)) continue
      if (!order.has(target)) {
        visit(target)
        low.set(v, Math.min(low.get(v), low.get(target)))
      } else if (onStack.has(target)) low.set(v, Math.min(low.get(v), order.get(target)))
    }
    if (low.get(v) !== order.get(v)) return
    const group = []
    let w
    do {
      w = stack.pop()
      onStack.delete(w)
      group.push(w)
    } while (w !== v)
    if (group.length > 1) groups.push(new Set(group))
  }
  for (const v of imports.keys()) if (!order.has(v)) visit(v)

  return groups.map((group) => {
    // The shortest way from the group's first module back to itself, inside the group.
    const start = [...group].sort()[0]
    const via = new Map([[start, null]])
    const queue = [start]
    let closing = null
    while (queue.length && !closing) {
      const v = queue.shift()
      for (const edge of imports.get(v)) {
        if (!group.has(edge.target)) continue
        if (edge.target === start) {
          closing = { from: v, edge }
          break
        }
        if (!via.has(edge.target)) {
          via.set(edge.target, { from: v, edge })
          queue.push(edge.target)
        }
      }
    }
    const steps = [closing]
    for (let at = closing.from; via.get(at); at = via.get(at).from) steps.unshift(via.get(at))
    return 'circle: ' + steps.map((s) => `${rel(s.from)}:${s.edge.line} imports '${s.edge.spec}'`).join(' → ')
  })
}

function report(faults) {
  for (const fault of faults) console.log(fault)
  if (faults.length) {
    console.log(`${faults.length} layer fault(s)`)
    process.exit(1)
  }
  console.log('layers hold')
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const checkout = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
  const args = process.argv.slice(2)
  if (args[0] === '--page') report(checkImportCircles(args[1] ?? path.join(checkout, 'web', 'src')))
  else report(checkLayers(args[0] ?? path.join(checkout, 'src')))
}
