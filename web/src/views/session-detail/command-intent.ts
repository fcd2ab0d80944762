// The page's own reading of a tool call's command: what it does (operation
// intent), what kind of work it is (category) and how the shell line is built
// (shape). The store keeps its own classification; this one reuses it where it
// is meaningful and derives a label from the command text otherwise. Pure: no
// state, text in, text out.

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

const WRAPPER_WORDS = new Set(['sudo', 'env', 'command', 'time', 'nohup', 'stdbuf'])
const SHELLS = new Set(['bash', 'zsh', 'sh', 'fish', 'dash', 'ksh'])
const SUBCOMMAND_PROGRAMS = new Set(['git', 'npm', 'pnpm', 'yarn', 'bun', 'cargo', 'dotnet', 'go', 'docker', 'kubectl', 'helm'])
const ORCHESTRATION_TOOLS = new Set([
  'write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', 'send_input', 'wait_agent', 'close_agent', 'resume_agent',
])
const GIT_CATEGORIES: [string[], string][] = [
  [['status', 'show', 'diff', 'log', 'branch'], 'read'],
  [['grep', 'ls-files'], 'discover'],
  [['push', 'pull', 'fetch', 'clone', 'ls-remote'], 'external-act'],
  [['add', 'commit', 'merge', 'rebase', 'reset', 'restore', 'checkout', 'switch', 'cherry-pick', 'revert', 'tag'], 'write'],
]
const DISCOVER = new Set(['rg', 'grep', 'find', 'fd', 'ls', 'tree', 'glob'])
const READ = new Set(['pwd', 'date', 'cat', 'head', 'tail', 'less', 'bat', 'sed', 'awk', 'jq'])
const WRITE = new Set(['rmdir', 'echo', 'tee', 'touch', 'mkdir', 'rm', 'mv', 'cp', 'chmod', 'chown'])
const EXECUTE = new Set([
  'npm', 'pnpm', 'yarn', 'cargo', 'dotnet', 'make', 'cmake', 'gradle', 'mvn', 'maven', 'pytest', 'jest', 'vitest',
  'go', 'bun', 'node', 'python', 'bash', 'zsh', 'sh', 'docker', 'kubectl', 'helm',
])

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

export function normalizeCommandToken(word: string): string {
  let t = word
  if (t.startsWith("'") || t.startsWith('"')) t = t.slice(1)
  if (t.endsWith("'") || t.endsWith('"')) t = t.slice(0, -1)
  t = t.trim()
  if (!t) return ''
  if (t.startsWith('./')) t = t.slice(2)
  const last = t.slice(t.lastIndexOf('/') + 1)
  return (last || t).toLowerCase()
}

export function commandIndexForTokens(words: string[]): number {
  for (let i = 0; i < words.length; i++) {
    const n = normalizeCommandToken(words[i]!)
    if (!n || WRAPPER_WORDS.has(n) || (n.includes('=') && !n.startsWith('-'))) continue
    return i
  }
  return words.length
}

export function unwrapShellCommand(text: string): string {
  let t = text.trim()
  if (!t) return t
  for (let pass = 0; pass < 3; pass++) {
    const words = splitShellWords(t)
    if (!words.length) return t
    const i = commandIndexForTokens(words)
    if (i >= words.length) return t
    if (!SHELLS.has(normalizeCommandToken(words[i]!))) return t
    let script: string | null = null
    for (let j = i + 1; j < words.length; j++) {
      const w = words[j]!
      if (!w.trim()) continue
      if (w === '-c' || w === '-lc') {
        script = (words[j + 1] ?? '').trim()
        break
      }
      if (w.startsWith('-')) continue
      break
    }
    if (!script || script === t) return t
    t = script
  }
  return t
}

export function commandShape(text: string): 'subshell' | 'chained' | 'piped' | 'simple' {
  if (text.includes('$(') || text.includes('`') || text.includes('<(') || text.includes(')>')) return 'subshell'
  if (text.includes('&&') || text.includes('||') || text.includes(';')) return 'chained'
  if (text.includes('|')) return 'piped'
  return 'simple'
}

export function takesSubcommand(program: string): boolean {
  return SUBCOMMAND_PROGRAMS.has(program)
}

export function classifyIntentCategory(program: string, operationIntent: string): string {
  const p = program
  if (ORCHESTRATION_TOOLS.has(p)) return 'orchestrate'
  if (p === 'git') {
    const sub = operationIntent.split(' ')[1] ?? ''
    for (const [subs, category] of GIT_CATEGORIES) if (subs.includes(sub)) return category
    return 'execute'
  }
  if (p === 'gh') {
    const parts = operationIntent.split(' ')
    const last = parts[parts.length - 1] ?? ''
    return ['view', 'list', 'status', 'checks'].includes(last) ? 'discover' : 'external-act'
  }
  if (p === 'vezi.sh' || p.startsWith('vezi-') || p === 'cd') return 'orchestrate'
  if (DISCOVER.has(p)) return 'discover'
  if (READ.has(p)) return 'read'
  if (WRITE.has(p)) return 'write'
  if (p === 'perl') return 'execute'
  if (p === 'open' || p === 'xdg-open') return 'browse'
  if (EXECUTE.has(p)) return 'execute'
  return 'other'
}

const isOption = (word: string) => word.startsWith('-')

export function deriveCommandIntent(command: string | null | undefined): CommandIntent | null {
  const t = unwrapShellCommand((command ?? '').trim())
  if (!t) return null
  const words = splitShellWords(t)
  if (!words.length) return null
  const i = commandIndexForTokens(words)
  const p = i < words.length ? normalizeCommandToken(words[i]!) : ''
  if (!p) return null
  const s1 = words[i + 1] !== undefined ? normalizeCommandToken(words[i + 1]!) : ''
  const s2 = words[i + 2] !== undefined ? normalizeCommandToken(words[i + 2]!) : ''
  let intent = p
  if (takesSubcommand(p) && s1 && !isOption(s1)) intent = `${p} ${s1}`
  else if (p === 'gh' && s1 && !isOption(s1)) intent = s2 && !isOption(s2) ? `gh ${s1} ${s2}` : `gh ${s1}`
  return { rawCommand: t, operationIntent: intent, intentCategory: classifyIntentCategory(p, intent), complexity: commandShape(t) }
}

const firstWord = (text: string) => text.trim().split(/\s+/)[0] ?? ''

export function resolveToolCallIntent(
  toolName: string,
  command?: string | null,
  storedIntent?: string | null,
  storedCategory?: string | null,
): ResolvedIntent {
  const derived = deriveCommandIntent(command)
  const keptCategory = (storedCategory ?? '').trim()
  let category: string
  if (keptCategory && keptCategory.toLowerCase() !== 'other') {
    category = keptCategory
  } else {
    const label = storedIntent ?? derived?.operationIntent ?? toolName
    const fromIntent = storedIntent ? firstWord(storedIntent).toLowerCase() : ''
    const fromFallback = firstWord(derived?.operationIntent ?? toolName)
    category = classifyIntentCategory(fromIntent || fromFallback || toolName, label)
  }
  if (storedIntent && storedIntent.trim()) {
    return { operationIntent: storedIntent, intentCategory: category, complexity: command != null ? commandShape(command) : null }
  }
  if (derived) return { operationIntent: derived.operationIntent, intentCategory: category, complexity: derived.complexity }
  return { operationIntent: toolName, intentCategory: category, complexity: null }
}
