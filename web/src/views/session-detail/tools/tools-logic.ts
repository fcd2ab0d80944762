// Filtering and grouping of the tools tab. The search reads the previews the
// snapshot carries, never the full texts fetched on expand, so a call does not
// start matching just because it was opened once.
import type { SessionToolsToolCall } from '@/client/records'

export type GroupMode = 'none' | 'intent' | 'category' | 'turn'

export interface ToolGroup {
  name: string
  calls: SessionToolsToolCall[]
}

export function offeredCategories(calls: SessionToolsToolCall[]): string[] {
  const set = new Set<string>()
  for (const c of calls) if (c.intentCategory) set.add(c.intentCategory)
  return [...set].sort((a, b) => a.localeCompare(b))
}

function searchText(call: SessionToolsToolCall): string {
  return [call.operationIntent || call.wrapperTool, call.wrapperTool, call.rawCommand || '', call.argumentsPreview, call.outputPreview]
    .join(' ')
    .toLowerCase()
}

export function filterCalls(calls: SessionToolsToolCall[], categories: string[], search: string): SessionToolsToolCall[] {
  const chosen = new Set(categories)
  const needle = search.trim().toLowerCase()
  return calls.filter(
    (c) =>
      (chosen.size === 0 || (!!c.intentCategory && chosen.has(c.intentCategory))) &&
      (!needle || searchText(c).includes(needle)),
  )
}

function groupName(call: SessionToolsToolCall, mode: GroupMode): string {
  switch (mode) {
    case 'none':
      return 'All tool calls'
    case 'intent':
      return call.operationIntent || call.wrapperTool
    case 'category':
      return call.intentCategory || 'other'
    case 'turn':
      return `Turn ${call.turnNumber}`
  }
}

export function groupCalls(calls: SessionToolsToolCall[], mode: GroupMode): ToolGroup[] {
  const groups = new Map<string, ToolGroup>()
  for (const call of calls) {
    const name = groupName(call, mode)
    let group = groups.get(name)
    if (!group) {
      group = { name, calls: [] }
      groups.set(name, group)
    }
    group.calls.push(call)
  }
  return [...groups.values()]
}

// The list is drawn as one run of rows, a group's header being a row of its
// own, so that only the rows near the screen need to be in the document.
export type ToolRow =
  | { kind: 'header'; key: string; groupName: string; group: ToolGroup }
  | { kind: 'call'; key: string; groupName: string; call: SessionToolsToolCall; endsGroup: boolean }

export function toolRows(groups: ToolGroup[], withHeaders: boolean): ToolRow[] {
  const rows: ToolRow[] = []
  for (const group of groups) {
    if (withHeaders) rows.push({ kind: 'header', key: `group:${group.name}`, groupName: group.name, group })
    group.calls.forEach((call, i) =>
      rows.push({ kind: 'call', key: `call:${call.callId}`, groupName: group.name, call, endsGroup: i === group.calls.length - 1 }),
    )
  }
  return rows
}

// Guesses until a row is measured: a collapsed card is two lines, an expanded
// one adds two text blocks that are capped in height.
const HEADER_ROW_PX = 33
const CARD_ROW_PX = 76
const EXPANDED_EXTRA_PX = 420
const GROUP_GAP_PX = 12

export function estimateToolRowHeight(row: ToolRow | undefined, expanded: ReadonlySet<string>): number {
  if (!row) return CARD_ROW_PX
  if (row.kind === 'header') return HEADER_ROW_PX
  return CARD_ROW_PX + (expanded.has(row.call.callId) ? EXPANDED_EXTRA_PX : 0) + (row.endsGroup ? GROUP_GAP_PX : 0)
}
