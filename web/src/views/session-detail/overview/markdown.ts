// Instruction files are the one captured text the page renders as HTML. The
// Markdown may carry raw HTML (it is the file's own), so every rendering goes
// through the sanitiser before it reaches the document.
import MarkdownIt from 'markdown-it'
import DOMPurify from 'dompurify'

const md = new MarkdownIt({ html: true, linkify: true, breaks: true })

export function renderInstructionMarkdown(source: string): string {
  return DOMPurify.sanitize(md.render(source), {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
  })
}
