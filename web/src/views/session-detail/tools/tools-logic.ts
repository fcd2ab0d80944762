// Filtering and grouping of the tools tab. The search reads the previews the
// snapshot carries, never the full texts fetched on expand, so a call does not
// start matching just because it was opened once.
import type { SessionToolsToolCall } from '@/client/session-detail-records'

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
