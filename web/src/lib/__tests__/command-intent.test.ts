import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import {
  commandIndexForTokens,
  commandShape,
  deriveCommandIntent,
  normalizeCommandToken,
  resolveToolCallIntent,
  splitShellWords,
  unwrapShellCommand,
} from '../command-intent'

describe('shell words', () => {
  it.each([
    ["bash -lc 'git status'", ['bash', '-lc', 'git status']],
    ['echo "a b" c\\ d', ['echo', 'a b', 'c d']],
    ["echo 'a\\b'", ['echo', 'a\\b']],
    ['ls\t-la  x', ['ls', '-la', 'x']],
    ['trailing \\', ['trailing']],
    ['a\\ b "c d" e\\', ['a b', 'c d', 'e']],
  ])('splits %s', (text, words) => {
    expect(splitShellWords(text)).toEqual(words)
  })

  it.each([
    ['./bin/Build', 'build'],
    ["'ls'", 'ls'],
    ['"\'x\'"', 'x'],
    ['tools/', 'tools'],
    ['../..', '../..'],
    ['/', '/'],
    ["' '", ' '],
    ['""', ''],
  ])('normalises %s to %s', (word, expected) => {
    expect(normalizeCommandToken(word)).toBe(expected)
  })

  it('skips wrappers and assignments but not flags carrying "="', () => {
    expect(commandIndexForTokens(['sudo', 'FOO=1', 'rm', '-rf', 'x'])).toBe(2)
    expect(commandIndexForTokens(['--opt=1', 'ls'])).toBe(0)
    expect(commandIndexForTokens(['env', 'A=1'])).toBe(2)
    expect(commandIndexForTokens(['env', 'A=1', 'sudo'])).toBe(3)
  })

  it.each([
    ["bash -lc 'git status'", 'git status'],
    ["sudo zsh -x -c \"sh -c 'ls -la'\"", 'ls -la'],
    ['bash script.sh', 'bash script.sh'],
    ['bash -lc', 'bash -lc'],
  ])('unwraps %s', (text, expected) => {
    expect(unwrapShellCommand(text)).toBe(expected)
  })

  it.each([
    ['cat a | grep b', 'piped'],
    ['make && make test', 'chained'],
    ['echo $(date)', 'subshell'],
    ['diff <(a) b', 'subshell'],
    ['tee >(wc -l) out', 'subshell'],
    ['ls', 'simple'],
  ])('shape of %s is %s', (text, shape) => {
    expect(commandShape(text)).toBe(shape)
  })
})

describe('deriveCommandIntent', () => {
  it.each([
    ["bash -lc 'git status'", 'git status', 'read', 'simple'],
    ['sudo FOO=1 rm -rf x', 'rm', 'write', 'simple'],
    ['gh pr view 12', 'gh pr view', 'discover', 'simple'],
    ['gh pr create --fill', 'gh pr create', 'external-act', 'simple'],
    ['gh auth', 'gh auth', 'external-act', 'simple'],
    ['git -C repo status', 'git', 'execute', 'simple'],
    ['git push origin main', 'git push', 'external-act', 'simple'],
    ['git ls-files', 'git ls-files', 'discover', 'simple'],
    ['git commit -m x', 'git commit', 'write', 'simple'],
    ['npm test', 'npm test', 'execute', 'simple'],
    ['cat a | grep b', 'cat', 'read', 'piped'],
    // A leading change of directory and wrappers with their options are where and how, not what.
    ['cd web && npm ci', 'npm ci', 'execute', 'chained'],
    ["cd /repo; sed -n '1,80p' a.ts", 'sed', 'read', 'chained'],
    ['cd /repo && cd web && git status', 'git status', 'read', 'chained'],
    ['cd /repo', 'cd', 'orchestrate', 'simple'],
    ['timeout 30 npm test', 'npm test', 'execute', 'simple'],
    ['timeout -s KILL 5m cargo build', 'cargo build', 'execute', 'simple'],
    ['env -u HOME FOO=1 time -p make', 'make', 'execute', 'simple'],
    // A patch in a here-document is an edit, whatever pipes or semicolons it holds.
    ["apply_patch <<'PATCH'\n*** Begin Patch\n*** Update File: a.ts\n-a | b; c\n*** End Patch\nPATCH", 'apply_patch', 'write', 'simple'],
    ["cd /repo && apply_patch <<EOF\n*** Begin Patch\nEOF", 'apply_patch', 'write', 'chained'],
    ['vezi-lint src', 'vezi-lint', 'orchestrate', 'simple'],
    ['vezi-build all', 'vezi-build', 'orchestrate', 'simple'],
    ['xdg-open http://x', 'xdg-open', 'browse', 'simple'],
    ['./node_modules/.bin/vitest run', 'vitest', 'execute', 'simple'],
    ['terraform plan', 'terraform', 'other', 'simple'],
    ['unknowntool run', 'unknowntool', 'other', 'simple'],
  ])('%s → %s (%s, %s)', (command, intent, category, complexity) => {
    expect(deriveCommandIntent(command)).toMatchObject({ operationIntent: intent, intentCategory: category, complexity })
  })

  it('keeps the unwrapped command line as the raw command', () => {
    expect(deriveCommandIntent("bash -lc 'git status'")).toEqual({
      rawCommand: 'git status',
      operationIntent: 'git status',
      intentCategory: 'read',
      complexity: 'simple',
    })
  })

  it.each([[undefined], [null], ['   '], ['sudo env'], ["''"]])('gives none for %j', (command) => {
    expect(deriveCommandIntent(command)).toBeNull()
  })
})

// The native classifier's test reads the same table: both must read every command alike.
const SHARED_TABLE = path.resolve(process.cwd(), '../tests/fixtures/command-intents.json')
type SharedRow = { command: string; intent: string | null; category: string | null; shape: string | null }
const sharedRows = JSON.parse(readFileSync(SHARED_TABLE, 'utf8')) as SharedRow[]

describe('the table shared with the native classifier', () => {
  it.each(sharedRows.map((r) => [r.command, r]))('%j', (_command, row) => {
    const derived = deriveCommandIntent(row.command)
    if (row.intent === null) expect(derived).toBeNull()
    else expect(derived).toMatchObject({ operationIntent: row.intent, intentCategory: row.category, complexity: row.shape })
  })
})

describe('resolveToolCallIntent', () => {
  it.each([
    // tool, command, stored intent, stored category → intent, category, complexity
    ['exec_command', 'rg foo', 'rg', 'Other', 'rg', 'discover', 'simple'],
    ['exec_command', 'touch x', 'touch', '  write  ', 'touch', 'write', 'simple'],
    ['exec_command', 'git status | head', 'git status', null, 'git status', 'read', 'piped'],
    ['exec_command', 'ls', 'git status', null, 'git status', 'read', 'simple'],
    ['exec_command', 'rg x', null, 'Other', 'rg', 'discover', 'simple'],
    ['exec_command', "bash -lc 'npm test'", null, null, 'npm test', 'execute', 'simple'],
    ['exec_command', 'make', '   ', 'other', 'make', 'execute', 'simple'],
    ['update_plan', null, null, null, 'update_plan', 'orchestrate', null],
    ['apply_patch', undefined, undefined, undefined, 'apply_patch', 'write', null],
    ['apply_patch', null, null, null, 'apply_patch', 'write', null],
  ])('%s %j with %j/%j', (tool, command, intent, category, expIntent, expCategory, expComplexity) => {
    expect(resolveToolCallIntent(tool, command, intent, category)).toEqual({
      operationIntent: expIntent,
      intentCategory: expCategory,
      complexity: expComplexity,
    })
  })
})
