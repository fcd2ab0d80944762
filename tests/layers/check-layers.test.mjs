// The layer check on small trees of its own: a clean tree passes, and each planted fault is named
// with its file and line.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

import { checkImportCircles, checkLayers } from '../../tools/layer-check/check-layers.mjs'

const TABLE = `# Source map

| room | may include |
|---|---|
| \`views/\` | \`db/\`, \`core/\` |
| \`db/\` | \`core/\` |
| \`net/\` | \`core/\` |
| \`core/\` | nothing |
`

// A checkout holding src/ with the given files (path -> text); README.md is the table above unless given.
function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layer-check-'))
  const all = { 'README.md': TABLE, 'core/error.h': '#pragma once\n', ...files }
  for (const [name, text] of Object.entries(all)) {
    fs.mkdirSync(path.dirname(path.join(root, 'src', name)), { recursive: true })
    fs.writeFileSync(path.join(root, 'src', name), text)
  }
  return path.join(root, 'src')
}

const CLEAN = {
  'db/database.h': '#pragma once\n#include <vector>\n#include "core/error.h"\n',
  'db/database.cpp': '#include "db/database.h"\n#include "schema_internal.h"\n',
  'db/schema_internal.h': '#pragma once\n',
  'views/dashboard.cpp': '#include "db/database.h"\n#include <net/if.h>\n',
}

test('a tree that keeps to its table passes; rows of rooms still to come need no folder', () => {
  assert.deepEqual(checkLayers(tree(CLEAN)), [])
})

test('an upward include is named with its file and line, by path or relative to the file, and with the include back a circle', () => {
  const src = tree({
    ...CLEAN,
    'db/session_repository.cpp': '#include "db/database.h"\n\n#include "views/dashboard.h"\n',
    'db/rows.h': '#pragma once\n  #  include "../views/dashboard.h"\n',
    'views/dashboard.h': '#pragma once\n',
  })
  assert.deepEqual(checkLayers(src), [
    'src/db/rows.h:2: includes "../views/dashboard.h": db/ may not include views/ (src/README.md)',
    'src/db/session_repository.cpp:3: includes "views/dashboard.h": db/ may not include views/ (src/README.md)',
    'circle: db/ and views/ include each other (src/db/rows.h:2 includes "../views/dashboard.h"; src/views/dashboard.cpp:1 includes "db/database.h")',
  ])
})

test('a folder missing from the table, a loose source file and a row allowing a room above it are faults', () => {
  const src = tree({
    ...CLEAN,
    'README.md': TABLE.replace('| `db/` | `core/` |', '| `db/` | `views/`, `core/` |'),
    'projects/manager.cpp': '#include "core/error.h"\n',
    'main.cpp': 'int main() {}\n',
  })
  assert.deepEqual(checkLayers(src).sort(), [
    'src/README.md:6: db/ may include views/, which is not a room below it',
    'src/main.cpp: a source file outside every room',
    'src/projects/: not a room of the table in src/README.md',
  ])
})

// A checkout holding web/src with the given modules (path -> text).
function page(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layer-check-page-'))
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, 'web', 'src', name)), { recursive: true })
    fs.writeFileSync(path.join(root, 'web', 'src', name), text)
  }
  return path.join(root, 'web', 'src')
}

test('page modules that import each other in a ring are one circle, each import named; a dynamic import closes none', () => {
  const modules = {
    'client/records.ts': "export type { Row } from './rows'\nexport interface Snapshot { rows: number }\n",
    'client/rows.ts':
      "import type {\n  Open,\n} from '@/client/types'\nexport interface Row extends Open { id: string }\nexport const store = () => import('@/stores/rows')\n",
    'client/types.ts': "export * from './records'\nexport type Open = { [k: string]: unknown }\n",
    'stores/rows.ts': "import { ref } from 'vue'\nimport type { Row } from '@/client/records'\n",
  }
  assert.deepEqual(checkImportCircles(page(modules)), [
    "circle: web/src/client/records.ts:1 imports './rows' → web/src/client/rows.ts:1 imports '@/client/types' → web/src/client/types.ts:1 imports './records'",
  ])
  const { 'client/types.ts': _ring, ...rest } = modules
  assert.deepEqual(checkImportCircles(page({ ...rest, 'client/types.ts': 'export type Open = object\n' })), [])
})
