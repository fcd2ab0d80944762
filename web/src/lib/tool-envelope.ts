// Codex hands many tool calls their command, and gets their output back, wrapped in JSON:
// `{"command":["bash","-lc","sed -n 1,80p a.ts"],"workdir":"/repo"}` and
// `{"output":"line 1\nline 2\n","metadata":{"exit_code":0}}`. The views show what the envelope
// carries; the record itself stays available as it was stored. Previews and stored outputs may be
// cut short (with "…" or "...[truncated]"), so a cut envelope still reads up to its cut.

const CUT_MARKERS = ['...[truncated]', '\u2026']
const SHELLS = new Set(['sh', 'bash', 'zsh'])

interface Cursor {
  text: string
  at: number
  cut: boolean
}

const NOT_JSON = Symbol('not json')
const SIMPLE_ESCAPES: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }

function skipSpace(c: Cursor) {
  while (c.at < c.text.length && ' \t\r\n'.includes(c.text[c.at]!)) c.at++
}

function readString(c: Cursor): string | typeof NOT_JSON {
  c.at++ // the opening quote
  let out = ''
  while (c.at < c.text.length) {
    const ch = c.text[c.at]!
    if (ch === '"') {
      c.at++
      return out
    }
    if (ch !== '\\') {
      out += ch
      c.at++
      continue
    }
    const esc = c.text[c.at + 1]
    if (esc === undefined) break
    if (esc in SIMPLE_ESCAPES) {
      out += SIMPLE_ESCAPES[esc]
      c.at += 2
      continue
    }
    if (esc !== 'u') return NOT_JSON
    const hex = c.text.slice(c.at + 2, c.at + 6)
    if (hex.length < 4) break
    if (!/^[0-9a-fA-F]{4}$/.test(hex)) return NOT_JSON
    out += String.fromCharCode(parseInt(hex, 16))
    c.at += 6
  }
  c.cut = true
  c.at = c.text.length
  return out
}

function readValue(c: Cursor, depth: number): unknown {
  skipSpace(c)
  if (c.at >= c.text.length) {
    c.cut = true
    return undefined
  }
  if (depth > 32) return NOT_JSON
  const ch = c.text[c.at]!
  if (ch === '"') return readString(c)
  if (ch === '[' || ch === '{') {
    const isArray = ch === '['
    const out: unknown[] | Record<string, unknown> = isArray ? [] : {}
    c.at++
    for (;;) {
      skipSpace(c)
      if (c.at >= c.text.length) {
        c.cut = true
        return out
      }
      if (c.text[c.at] === (isArray ? ']' : '}')) {
        c.at++
        return out
      }
      let key = ''
      if (!isArray) {
        if (c.text[c.at] !== '"') return NOT_JSON
        const k = readString(c)
        if (k === NOT_JSON) return NOT_JSON
        key = k
        skipSpace(c)
        if (c.at >= c.text.length) {
          c.cut = true
          return out
        }
        if (c.text[c.at] !== ':') return NOT_JSON
        c.at++
      }
      const value = readValue(c, depth + 1)
      if (value === NOT_JSON) return NOT_JSON
      if (value !== undefined) {
        if (isArray) (out as unknown[]).push(value)
        else (out as Record<string, unknown>)[key] = value
      }
      if (c.cut) return out
      skipSpace(c)
      if (c.text[c.at] === ',') c.at++
      else if (c.at < c.text.length && c.text[c.at] !== (isArray ? ']' : '}')) return NOT_JSON
    }
  }
  const literal = /^(-?\d+(\.\d+)?([eE][+-]?\d+)?|true|false|null)/.exec(c.text.slice(c.at))
  if (!literal) return NOT_JSON
  c.at += literal[0].length
  return JSON.parse(literal[0])
}

/** The JSON object a text holds, read up to its cut when it was cut short; null for anything else. */
function readEnvelope(text: string | null | undefined): { value: Record<string, unknown>; cut: boolean } | null {
  let body = (text ?? '').trim()
  if (!body.startsWith('{')) return null
  let marked = false
  for (const marker of CUT_MARKERS) {
    if (body.endsWith(marker)) {
      body = body.slice(0, -marker.length)
      marked = true
    }
  }
  const cursor: Cursor = { text: body, at: 0, cut: false }
  const value = readValue(cursor, 0)
  if (value === NOT_JSON || !value || typeof value !== 'object' || Array.isArray(value)) return null
  skipSpace(cursor)
  if (!cursor.cut && cursor.at < body.length) return null
  return { value: value as Record<string, unknown>, cut: cursor.cut || marked }
}

const shellWord = (word: string) => (/^[\w@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`)

/** The command a call's arguments carry (`command` as an argument vector, or exec's `cmd`); null when they carry none. */
export function envelopeCommand(argumentsText: string | null | undefined): { command: string; workdir: string | null; cut: boolean } | null {
  const read = readEnvelope(argumentsText)
  if (!read) return null
  const { value, cut } = read
  const workdir = typeof value.workdir === 'string' && value.workdir ? value.workdir : null
  if (Array.isArray(value.command) && value.command.length && value.command.every((w) => typeof w === 'string')) {
    const words = value.command as string[]
    const viaShell = words.length === 3 && SHELLS.has(words[0]!.split('/').pop()!) && (words[1] === '-lc' || words[1] === '-c')
    const command = viaShell ? words[2]! : words.map(shellWord).join(' ')
    return command.trim() ? { command, workdir, cut } : null
  }
  if (typeof value.cmd === 'string' && value.cmd.trim()) {
    const args = Array.isArray(value.args) ? value.args.filter((a): a is string => typeof a === 'string' && a.trim() !== '') : []
    const command = value.cmd.includes(' ') || !args.length ? value.cmd : [value.cmd, ...args].join(' ')
    return { command, workdir, cut }
  }
  return null
}

/** The output text an output envelope carries (`{"output":"…"}`); null when the output is not one. */
export function envelopeOutput(outputText: string | null | undefined): { text: string; exitCode: number | null; cut: boolean } | null {
  const read = readEnvelope(outputText)
  if (!read || typeof read.value.output !== 'string') return null
  const metadata = read.value.metadata
  const exit = metadata && typeof metadata === 'object' ? (metadata as Record<string, unknown>).exit_code : undefined
  return {
    text: read.value.output,
    exitCode: typeof exit === 'number' && Number.isInteger(exit) ? exit : null,
    cut: read.cut,
  }
}
