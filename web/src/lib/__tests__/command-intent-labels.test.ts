import { describe, expect, it } from 'vitest'
import {
  commandIndexForTokens,
  commandShape,
  deriveCommandIntent,
  normalizeCommandToken,
  resolveToolCallIntent,
  splitShellWords,
} from '@/lib/command-intent'

describe('page command-intent classifier', () => {
  it('unwraps a login shell and splits quoted words', () => {
    expect(splitShellWords("bash -lc 'git status'")).toEqual(['bash', '-lc', 'git status'])
    expect(deriveCommandIntent("bash -lc 'git status'")).toEqual({
      rawCommand: 'git status',
      operationIntent: 'git status',
      intentCategory: 'read',
      complexity: 'simple',
    })
    expect(splitShellWords('a\\ b "c d" e\\')).toEqual(['a b', 'c d', 'e'])
  })

  it.each([
    ['./bin/Build', 'build'],
    ["'ls'", 'ls'],
    ['dir/', 'dir/'],
    ['""', ''],
  ])('normalizes %s to %s', (word, normal) => {
    expect(normalizeCommandToken(word)).toBe(normal)
  })

  it.each([
    ['sudo FOO=1 rm -rf x', 'rm', 'write'],
    ['gh pr view 12', 'gh pr view', 'discover'],
    ['gh pr create --fill', 'gh pr create', 'external-act'],
    ['git -C repo status', 'git', 'execute'],
    ['git push origin main', 'git push', 'external-act'],
    ['npm test', 'npm test', 'execute'],
    ['cat a | grep b', 'cat', 'read'],
    ['vezi-build all', 'vezi-build', 'orchestrate'],
    ['xdg-open http://x', 'xdg-open', 'browse'],
    ['unknowntool run', 'unknowntool', 'other'],
  ])('%s → %s (%s)', (command, intent, category) => {
    const d = deriveCommandIntent(command)
    expect([d?.operationIntent, d?.intentCategory]).toEqual([intent, category])
  })

  it('tells the shape of a command line', () => {
    expect(['cat a | grep b', 'make && make test', 'echo $(date)', 'diff <(a) b', 'ls'].map(commandShape)).toEqual([
      'piped',
      'chained',
      'subshell',
      'subshell',
      'simple',
    ])
    expect(commandIndexForTokens(['env', 'A=1', 'sudo'])).toBe(3)
  })

  it('reuses a stored category unless it is other, in any case', () => {
    expect(resolveToolCallIntent('exec_command', 'rg x', null, 'Other').intentCategory).toBe('discover')
    expect(resolveToolCallIntent('exec_command', 'rg x', null, '  write ').intentCategory).toBe('write')
    expect(resolveToolCallIntent('exec_command', 'ls', 'git status', null)).toEqual({
      operationIntent: 'git status',
      intentCategory: 'read',
      complexity: 'simple',
    })
  })

  it('falls back to the tool name without arguments or stored intent', () => {
    expect(resolveToolCallIntent('apply_patch', null, null, null)).toEqual({ operationIntent: 'apply_patch', intentCategory: 'other', complexity: null })
    expect(resolveToolCallIntent('update_plan', null, null, null).intentCategory).toBe('orchestrate')
  })
})
