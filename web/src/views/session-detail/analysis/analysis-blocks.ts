// How the stored events of an analysis turn read in the pane: one block per event, consecutive
// tool blocks folded into one collapsible group, long texts cut for display.
import type { AnalysisThreadEventRecord, OpenRecord } from '@/client/records'

export type BlockKind = 'message' | 'tool' | 'status'

export interface EventBlock {
  kind: BlockKind
  label: string
  body: string
  key: string
}

export type BlockEntry =
  | { type: 'block'; block: EventBlock }
  | { type: 'group'; label: string; blocks: EventBlock[]; key: string }

const BODY_LIMIT = 1400
const OUTPUT_PREVIEW_LIMIT = 320

/** The text trimmed, and past `limit` characters cut with a note of how much was left out. */
export function displayCut(text: string, limit: number): string {
  const trimmed = text.trim()
  if (trimmed.length <= limit) return trimmed
  const rest = (trimmed.length - limit).toLocaleString()
  return `${trimmed.slice(0, limit).trimEnd()}\n\n… truncated (${rest} more characters)`
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

/** The members of a JSON object; nothing for any other value. */
function members(value: unknown): OpenRecord {
  return value && typeof value === 'object' ? (value as OpenRecord) : {}
}

function countLine(usage: OpenRecord): string {
  const parts: string[] = []
  const add = (label: string, value: unknown) => {
    if (typeof value === 'number') parts.push(`${label}: ${value.toLocaleString()}`)
  }
  add('Input', usage.input_tokens)
  add('Cached', usage.cached_input_tokens)
  add('Output', usage.output_tokens)
  return parts.join(' · ')
}

/** The block of one stored event, or null for events the pane does not show. */
export function eventBlock(event: AnalysisThreadEventRecord): EventBlock | null {
  const eventType = text(event.eventType) ?? ''
  if (eventType === 'thread.started' || eventType === 'turn.started') return null
  const payload = members(event.payload)
  const item = members(payload.item)
  const itemType = text(item.type) ?? text(event.itemType) ?? eventType
  const key = String(event.id ?? `${event.turnIndex}-${event.sequence}`)
  const block = (kind: BlockKind, label: string, body: string): EventBlock => ({
    kind,
    label,
    body: displayCut(body, BODY_LIMIT),
    key,
  })

  switch (itemType) {
    case 'reasoning':
      return block('message', 'Reasoning', text(item.text) || 'Reasoning update')
    case 'agent_message':
      return block('message', 'Agent message', text(item.text) || 'Assistant response')
    case 'command_execution': {
      const command = text(item.command) || 'command'
      const output = text(item.aggregated_output) ?? ''
      // The agent reading its own instructions is noise to the developer.
      if (`${command}\n${output}`.toLowerCase().includes('agents.md')) return null
      const body = output.trim()
        ? `${command}\n\nOutput preview:\n${displayCut(output, OUTPUT_PREVIEW_LIMIT)}`
        : command
      return block('tool', 'Command', body)
    }
    case 'mcp_tool_call':
      return block('tool', 'MCP tool', `${text(item.server) || 'mcp'} / ${text(item.tool) || 'tool'}`)
  }
  if (eventType === 'turn.completed') {
    return block('status', 'Turn completed', countLine(members(payload.usage)))
  }
  return block('tool', eventType, JSON.stringify(payload, null, 2))
}

/** The shown blocks of a turn's events, consecutive tool blocks grouped. */
export function blockEntries(events: AnalysisThreadEventRecord[]): BlockEntry[] {
  const entries: BlockEntry[] = []
  let group: EventBlock[] = []
  const flush = () => {
    if (group.length === 0) return
    const label = `${group.length} tool ${group.length === 1 ? 'call' : 'calls'}`
    entries.push({ type: 'group', label, blocks: group, key: `group-${group[0]!.key}` })
    group = []
  }
  for (const event of events) {
    const block = eventBlock(event)
    if (!block) continue
    if (block.kind === 'tool') {
      group.push(block)
      continue
    }
    flush()
    entries.push({ type: 'block', block })
  }
  flush()
  return entries
}

/** A stored time in the user's local date-time form. */
export function localTime(value: unknown): string {
  if (typeof value !== 'string' || !value) return 'Not available'
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString()
}
