import { describe, expect, it } from 'vitest'
import { envelopeCommand, envelopeOutput } from '../tool-envelope'

describe('tool call envelopes', () => {
  it.each([
    // Codex 0.40's shell tool, as its files hold it.
    ['a shell call', '{"command":["bash","-lc","ls packages"],"workdir":".","timeout_ms":120000}', { command: 'ls packages', workdir: '.', cut: false }],
    ['an argument vector without a shell', '{"command":["git","commit","-m","fix it"]}', { command: "git commit -m 'fix it'", workdir: null, cut: false }],
    ['exec_command', '{"cmd":"rg","args":["-n","x"],"workdir":"/r"}', { command: 'rg -n x', workdir: '/r', cut: false }],
    // A preview is cut at 180 characters with "…": the command reads up to the cut.
    ['a cut preview', '{"command":["bash","-lc","sed -n \'1,200p\' src/a\\tb.ts && cat lo\u2026', { command: "sed -n '1,200p' src/a\tb.ts && cat lo", workdir: null, cut: true }],
    ['no command in it', '{"path":"/x"}', null],
    ['not JSON', 'ls -la', null],
    ['JSON with text after it', '{"cmd":"ls"} trailing', null],
  ])('%s', (_, text, expected) => {
    expect(envelopeCommand(text)).toEqual(expected)
  })

  it.each([
    ['a 0.40 output', '{"output":"CLAUDE.md\\nREADME.md\\n","metadata":{"exit_code":0,"duration_seconds":0.0}}', { text: 'CLAUDE.md\nREADME.md\n', exitCode: 0, cut: false }],
    ['a failed one', '{"output":"boom","metadata":{"exit_code":2}}', { text: 'boom', exitCode: 2, cut: false }],
    ['the store cut it', '{"output":"line 1\\nline 2\\nli...[truncated]', { text: 'line 1\nline 2\nli', exitCode: null, cut: true }],
    ['cut inside an escape', '{"output":"a\\u00', { text: 'a', exitCode: null, cut: true }],
    ['plain text output', 'Chunk ID: 1\nWall time: 0.1 seconds\nProcess exited with code 0\nOutput:\nok', null],
    ['a structured output without text', '{"content":[{"type":"text","text":"x"}]}', null],
    ['a bad escape', '{"output":"a\\qb"}', null],
  ])('%s', (_, text, expected) => {
    expect(envelopeOutput(text)).toEqual(expected)
  })
})
