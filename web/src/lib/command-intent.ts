// Labels a tool call by what its command does: the operation intent (program word,
// with the subcommand of tools that take one), an intent category and the shape of
// the shell command. The store keeps its own labels; these are reused when they
// carry meaning and derived from the command text otherwise.

export interface CommandIntent {
  rawCommand: string
  operationIntent: string
  intentCategory: string
  complexity: string
}

export interface ResolvedIntent {
  operationIntent: string
  intentCategory: string | null
  complexity: string | null
}

const WRAPPERS = new Set(['env', 'sudo', 'time', 'nice', 'nohup', 'noglob', 'stdbuf', 'command', 'builtin'])
const SHELLS = new Set(['bash', 'zsh', 'sh', 'fish', 'dash', 'ksh'])
const SUBCOMMAND_PROGRAMS = new Set(['git', 'npm', 'pnpm', 'yarn', 'bun', 'cargo', 'dotnet', 'go', 'docker', 'kubectl', 'helm'])

const ORCHESTRATE_TOOLS = new Set([
  'write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', 'send_input', 'wait_agent', 'close_agent', 'resume_agent',
])
const DISCOVER = new Set(['rg', 'grep', 'find', 'fd', 'ls', 'tree', 'glob'])
const READ = new Set(['pwd', 'date', 'cat', 'head', 'tail', 'less', 'bat', 'sed', 'awk', 'jq'])
// An edit is a write whichever form carries it: the apply_patch tool or the program of that name.
const WRITE = new Set(['rmdir', 'echo', 'tee', 'touch', 'mkdir', 'rm', 'mv', 'cp', 'chmod', 'chown', 'apply_patch'])
const EXECUTE = new Set([
  'npm', 'pnpm', 'yarn', 'cargo', 'dotnet', 'make', 'cmake', 'gradle', 'mvn', 'maven', 'pytest', 'jest', 'vitest', 'go',
  'bun', 'node', 'python', 'bash', 'zsh', 'sh', 'docker', 'kubectl', 'helm',
])
const GH_DISCOVER = new Set(['view', 'list', 'status', 'checks'])
const GIT_CATEGORY: Record<string, string> = {}
for (const s of ['status', 'show', 'diff', 'log', 'branch']) GIT_CATEGORY[s] = 'read'
for (const s of ['grep', 'ls-files']) GIT_CATEGORY[s] = 'discover'
for (const s of ['push', 'pull', 'fetch', 'clone', 'ls-remote']) GIT_CATEGORY[s] = 'external-act'
for (const s of ['add', 'commit', 'merge', 'rebase', 'reset', 'restore', 'checkout', 'switch', 'cherry-pick', 'revert', 'tag']) {
  GIT_CATEGORY[s] = 'write'
}

/** Shell-like word splitting: quotes group and are dropped, a backslash escapes outside single quotes. */
export function splitShellWords(text: string): string[] {
  const words: string[] = []
  let current = ''
  let single = false
  let double = false
  let escape = false
  for (const ch of text) {
    if (escape) {
      current += ch
      escape = false
    } else if (ch === '\\' && !single) {
      escape = true
    } else if (ch === "'" && !double) {
      single = !single
    } else if (ch === '"' && !single) {
      double = !double
    } else if ((ch === ' ' || ch === '\t') && !single && !double) {
      if (current) words.push(current)
      current = ''
    } else {
      current += ch
    }
  }
  if (current) words.push(current)
  return words
}

/** The program a word names: quotes and a leading `./` dropped, a path's last part, lower-cased. */
export function normalizeCommandToken(word: string): string {
  let t = word.replace(/^"+/, '').replace(/"+$/, '').replace(/^'+/, '').replace(/'+$/, '')
  if (!t) return ''
  if (t.startsWith('./')) t = t.slice(2)
  if (t.includes('/')) {
    const last = t.split('/').filter((part) => part && part !== '.').pop()
    if (last && last !== '..') return last.toLowerCase()
  }
  return t.toLowerCase()
}

/** The options of a wrapper that take a value: its short letters and its long names. */
const OPTION_VALUE: Record<string, { letters: string; long: string[] }> = {
  sudo: {
    letters: 'ugCDprtTU',
    long: ['user', 'group', 'close-from', 'chdir', 'prompt', 'role', 'type', 'command-timeout', 'other-user'],
  },
  env: { letters: 'uCS', long: ['unset', 'chdir', 'split-string'] },
  time: { letters: 'fo', long: ['format', 'output'] },
  nice: { letters: 'n', long: ['adjustment'] },
  timeout: { letters: 'sk', long: ['signal', 'kill-after'] },
  stdbuf: { letters: 'ioe', long: ['input', 'output', 'error'] },
}

/** Whether the wrapper's option leaves its value to the next word (`-u`, `-Eu`, `--user`; not `-uroot`, `--user=root`). */
function optionTakesValue(wrapper: string, option: string): boolean {
  const row = OPTION_VALUE[wrapper]
  if (!row) return false
  if (option.startsWith('--')) {
    const name = option.slice(2)
    return !name.includes('=') && row.long.includes(name)
  }
  for (let i = 1; i < option.length; i++) if (row.letters.includes(option[i]!)) return i + 1 === option.length
  return false
}
const DURATION = /^[0-9.]+[smhd]?$/

/** The index of the program word: wrappers (with their options, and timeout's limit) and assignments are skipped. */
export function commandIndexForTokens(words: string[]): number {
  let wrapper = ''
  let valueNext = false
  let limitNext = false
  let i = 0
  for (; i < words.length; i++) {
    const raw = words[i]!.trim()
    const n = normalizeCommandToken(words[i]!)
    if (valueNext) {
      valueNext = false
      continue
    }
    if (wrapper && raw.startsWith('-')) {
      valueNext = optionTakesValue(wrapper, raw)
      continue
    }
    if (limitNext) {
      limitNext = false
      if (DURATION.test(raw)) continue
    }
    if (WRAPPERS.has(n) || n === 'timeout') {
      wrapper = n
      limitNext = n === 'timeout'
      continue
    }
    if (!raw.includes('=') || raw.startsWith('-')) break
  }
  return i
}

/** The text without here-document bodies (a patch piped in is data, not commands). */
export function withoutHeredocBodies(text: string): string {
  if (!text.includes('<<')) return text
  const out: string[] = []
  let delimiter: string | null = null
  for (const line of text.split('\n')) {
    if (delimiter !== null) {
      if (line.trim() === delimiter) delimiter = null
      continue
    }
    out.push(line)
    const at = line.indexOf('<<')
    if (at < 0 || line.startsWith('<<<', at)) continue
    const m = /^-?\s*(['"]?)([^\s'";&|)]+)\1/.exec(line.slice(at + 2).trimStart())
    if (m) delimiter = m[2]!
  }
  return out.join('\n')
}

/** The command after leading `cd DIR &&` (or `;`) steps: where a command runs is not what it does. */
export function withoutDirectoryPrefix(text: string): string {
  let t = text.trim()
  for (let round = 0; round < 3; round++) {
    if (!/^cd[ \t]/.test(t)) break
    let single = false
    let double = false
    let escape = false
    let end = -1
    let skip = 0
    for (let i = 0; i < t.length; i++) {
      const c = t[i]
      if (escape) escape = false
      else if (c === '\\' && !single) escape = true
      else if (c === "'" && !double) single = !single
      else if (c === '"' && !single) double = !double
      else if (!single && !double && c === ';') { end = i; skip = 1; break }
      else if (!single && !double && c === '&' && t[i + 1] === '&') { end = i; skip = 2; break }
      else if (!single && !double && (c === '|' || c === '\n')) break
    }
    if (end < 0 || splitShellWords(t.slice(0, end)).length > 2) break
    const rest = t.slice(end + skip).trim()
    if (!rest) break
    t = rest
  }
  return t
}

/** The script a leading shell runs (`bash -lc SCRIPT`, after wrappers and assignments), else null. */
function shellScriptOf(text: string): string | null {
  const words = splitShellWords(text)
  const i = commandIndexForTokens(words)
  if (i >= words.length || !SHELLS.has(normalizeCommandToken(words[i]!))) return null
  for (let j = i + 1; j < words.length; j++) {
    const w = words[j]!.trim()
    if (!w) continue
    if (w === '-c' || w === '-lc') {
      const script = (words[j + 1] ?? '').trim()
      return script && script !== text ? script : null
    }
    if (!w.startsWith('-')) break
  }
  return null
}

export function unwrapShellCommand(text: string): string {
  let t = text.trim()
  for (let pass = 0; pass < 3 && t; pass++) {
    const script = shellScriptOf(t)
    if (script === null) break
    t = script
  }
  return t
}

export function commandShape(text: string): 'subshell' | 'chained' | 'piped' | 'simple' {
  if (text.includes('$(') || text.includes('`') || text.includes('<(') || text.includes('>(')) return 'subshell'
  if (text.includes('&&') || text.includes('||') || text.includes(';')) return 'chained'
  if (text.includes('|')) return 'piped'
  return 'simple'
}

export function takesSubcommand(program: string): boolean {
  return SUBCOMMAND_PROGRAMS.has(program)
}

/**
 * The category of a program; with the command's words, an unknown program that feeds a pipe
 * (`x | grep y`) reads.
 */
export function classifyIntentCategory(program: string, operationIntent: string, words: string[] = [], programIndex = 0): string {
  const p = program
  if (ORCHESTRATE_TOOLS.has(p)) return 'orchestrate'
  if (p === 'git') return GIT_CATEGORY[operationIntent.split(' ')[1] ?? ''] ?? 'execute'
  if (p === 'gh') {
    const parts = operationIntent.split(' ')
    return GH_DISCOVER.has(parts[parts.length - 1]!) ? 'discover' : 'external-act'
  }
  if (p === 'vezi.sh' || p.startsWith('vezi-') || p === 'cd') return 'orchestrate'
  if (DISCOVER.has(p)) return 'discover'
  if (READ.has(p)) return 'read'
  if (WRITE.has(p)) return 'write'
  if (p === 'perl') return 'execute'
  if (p === 'open' || p === 'xdg-open') return 'browse'
  if (EXECUTE.has(p)) return 'execute'
  if (programIndex + 1 < words.length && words.includes('|')) return 'read'
  return 'other'
}

export function deriveCommandIntent(command?: string | null): CommandIntent | null {
  const t = unwrapShellCommand((command ?? '').trim())
  if (!t) return null
  const line = withoutHeredocBodies(t)
  let runs = withoutDirectoryPrefix(line)
  for (let round = 0; round < 3; round++) {
    const script = shellScriptOf(runs)
    if (script === null) break
    runs = withoutDirectoryPrefix(withoutHeredocBodies(script))
  }
  const words = splitShellWords(runs)
  if (!words.length) return null
  const i = commandIndexForTokens(words)
  const p = i < words.length ? normalizeCommandToken(words[i]!) : ''
  if (!p) return null
  const s1 = words[i + 1] !== undefined ? normalizeCommandToken(words[i + 1]!) : ''
  const s2 = words[i + 2] !== undefined ? normalizeCommandToken(words[i + 2]!) : ''
  const isSub = (w: string) => w !== '' && !w.startsWith('-')
  let operationIntent = p
  if (takesSubcommand(p) && isSub(s1)) operationIntent = `${p} ${s1}`
  else if (p === 'gh' && isSub(s1)) operationIntent = isSub(s2) ? `gh ${s1} ${s2}` : `gh ${s1}`
  return {
    rawCommand: t,
    operationIntent,
    intentCategory: classifyIntentCategory(p, operationIntent, words, i),
    complexity: commandShape(line),
  }
}

const firstWord = (text: string) => text.trim().split(/\s+/)[0] ?? ''

export function resolveToolCallIntent(
  toolName: string,
  command?: string | null,
  storedIntent?: string | null,
  storedCategory?: string | null,
): ResolvedIntent {
  const derived = deriveCommandIntent(command)
  const k = (storedCategory ?? '').trim()
  let category: string
  if (k && k.toLowerCase() !== 'other') {
    category = k
  } else {
    const label = storedIntent ?? derived?.operationIntent ?? toolName
    const fromStored = storedIntent ? firstWord(storedIntent).toLowerCase() : ''
    const fromDerived = firstWord(derived?.operationIntent ?? toolName)
    const word = fromStored || fromDerived || toolName
    category = classifyIntentCategory(word, label)
  }
  if (storedIntent && storedIntent.trim()) {
    return { operationIntent: storedIntent, intentCategory: category, complexity: command != null ? commandShape(withoutHeredocBodies(command)) : null }
  }
  if (derived) return { operationIntent: derived.operationIntent, intentCategory: category, complexity: derived.complexity }
  return { operationIntent: toolName, intentCategory: category, complexity: null }
}
