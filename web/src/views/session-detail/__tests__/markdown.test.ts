import { describe, expect, it } from 'vitest'
import { renderInstructionMarkdown } from '../overview/markdown'

describe('instruction-file Markdown', () => {
  it('renders Markdown with single line breaks and keeps no script, handler or script URL', () => {
    const html = renderInstructionMarkdown(
      [
        '# Rules',
        'line one',
        'line two',
        '<script>alert(1)</script>',
        '<img src="x" onerror="alert(2)">',
        '<a href="javascript:alert(3)">x</a>',
        '',
        '[y](javascript:alert(4))',
        '',
        '| a | b |',
        '|---|---|',
        '| 1 | 2 |',
      ].join('\n'),
    )
    expect(html).toContain('<h1>Rules</h1>')
    expect(html).toContain('line one<br>')
    expect(html).toContain('<table>')
    expect(html).not.toMatch(/<script|onerror|href="javascript:/i)
  })
})
