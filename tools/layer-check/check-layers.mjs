#!/usr/bin/env node
// Holds the native source to the layers of src/README.md: its "may include" table lists the rooms
// (top-level folders of src/) from the top down, each with the rooms whose headers it may include.
// Every quoted #include that names another room must be allowed by the including room's row; two
// rooms that include each other are reported as a circle. Angle-bracket includes are libraries.
//   node tools/layer-check/check-layers.mjs [SRC_DIR]      (default: the checkout's src/)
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

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url))
  const srcDir = process.argv[2] ?? path.join(here, '..', '..', 'src')
  const faults = checkLayers(srcDir)
  for (const fault of faults) console.log(fault)
  if (faults.length) {
    console.log(`${faults.length} layer fault(s)`)
    process.exit(1)
  }
  console.log('layers hold')
}
