// The list view's pure rules: the item pipeline, filter presentation, the
// display-state transitions and saved-view naming.
import { columnWidth } from './table-logic'
import type { ActiveFilter, DisplayState, ListColumn, ListFilter, ListItem, PredefinedView, SavedView } from './types'

export function searchItems<T extends ListItem>(items: T[], search: string, keys: string[]): T[] {
  const q = search.trim().toLowerCase()
  if (!q) return items
  return items.filter((item) => keys.some((k) => typeof item[k] === 'string' && (item[k] as string).toLowerCase().includes(q)))
}

export function applyFilters<T extends ListItem>(items: T[], active: ActiveFilter[], filters: ListFilter[]): T[] {
  const byId = new Map<string, Set<string>>()
  for (const f of active) {
    if (!filters.some((d) => d.id === f.filterId)) continue
    const set = byId.get(f.filterId) ?? new Set()
    set.add(f.value)
    byId.set(f.filterId, set)
  }
  if (!byId.size) return items
  return items.filter((item) =>
    [...byId.entries()].every(([filterId, values]) => {
      const field = filters.find((d) => d.id === filterId)!.field
      const member = item[field]
      if (Array.isArray(member)) return member.some((el) => values.has(String(el)))
      return values.has(member === null || member === undefined ? '' : String(member))
    }),
  )
}

export function runPipeline<T extends ListItem>(
  items: T[],
  o: { search: string; searchKeys: string[]; quickView: PredefinedView<T> | undefined; active: ActiveFilter[]; filters: ListFilter[] },
): T[] {
  let out = searchItems(items, o.search, o.searchKeys)
  const predicate = o.quickView?.predicate
  if (predicate) out = out.filter((i) => predicate(i))
  return applyFilters(out, o.active, o.filters)
}

export function filterIcon(filter: ListFilter): string {
  if (filter.presentation?.icon) return filter.presentation.icon
  return ({ name: 'user-round', email: 'mail', status: 'circle-dot', role: 'shield', tag: 'tag' } as Record<string, string>)[filter.id] ?? 'rows-3'
}

export function filterSection(filter: ListFilter): 'core' | 'custom' {
  if (filter.presentation?.section) return filter.presentation.section
  if (filter.field.startsWith('customField_') || filter.field.startsWith('custom_') || filter.id.startsWith('custom_')) return 'custom'
  return 'core'
}

export function orderedFilters(filters: ListFilter[]): { core: ListFilter[]; custom: ListFilter[] } {
  return {
    core: filters.filter((f) => filterSection(f) === 'core'),
    custom: filters
      .filter((f) => filterSection(f) === 'custom')
      .sort((a, b) => a.label.toLowerCase().localeCompare(b.label.toLowerCase())),
  }
}

export interface OptionPresentationContext {
  roleAdminIds?: string[]
  currentUserEmail?: string
  currentUserName?: string
}

export function optionPresentation(filterId: string, value: string, ctx: OptionPresentationContext): { key: string; icon: string } {
  switch (filterId) {
    case 'role':
      return ctx.roleAdminIds?.includes(value) ? { key: 'role-admin', icon: 'shield-check' } : { key: 'role-default', icon: 'user-cog' }
    case 'email':
      return ctx.currentUserEmail && value.trim().toLowerCase() === ctx.currentUserEmail.trim().toLowerCase()
        ? { key: 'email-current', icon: 'mail-check' }
        : { key: 'email-default', icon: 'mail' }
    case 'status':
      if (value === 'ACTIVE') return { key: 'status-active', icon: 'badge-check' }
      if (value === 'INVITED') return { key: 'status-invited', icon: 'clock-3' }
      if (value === 'DEACTIVATED') return { key: 'status-deactivated', icon: 'user-x' }
      return { key: 'custom-default', icon: 'rows-3' }
    case 'name':
      return ctx.currentUserName && value === ctx.currentUserName ? { key: 'name-current', icon: 'user-check' } : { key: 'name-default', icon: 'user-round' }
    case 'tag':
      return { key: 'tag-default', icon: 'tag' }
    default:
      return { key: 'custom-default', icon: 'rows-3' }
  }
}

export function canGroup(c: ListColumn): boolean {
  return c.allowGrouping !== false
}
export function canSort(c: ListColumn): boolean {
  return c.allowSorting !== false
}
export function canHide(c: ListColumn): boolean {
  return c.allowHiding !== false
}

/**
 * The columns shown while the user has chosen none: those without a priority, then those with
 * one in priority order for as long as their default widths fit `budget` pixels.
 */
export function defaultVisible(columns: ListColumn[], budget = Number.POSITIVE_INFINITY): string[] {
  const shown = new Set(columns.filter((c) => c.priority === undefined).map((c) => c.id))
  let used = columns.filter((c) => shown.has(c.id)).reduce((sum, c) => sum + columnWidth(c).default, 0)
  const ranked = columns.filter((c) => c.priority !== undefined).sort((a, b) => a.priority! - b.priority!)
  for (const c of ranked) {
    const w = columnWidth(c).default
    if (used + w > budget) break
    shown.add(c.id)
    used += w
  }
  return columns.filter((c) => shown.has(c.id)).map((c) => c.id)
}

export function effectiveVisible(state: DisplayState, columns: ListColumn[], budget?: number): string[] {
  return state.visibleColumnIds.length ? state.visibleColumnIds : defaultVisible(columns, budget)
}

/** Whether the chip of a hideable column can be toggled in the display options. */
export function columnChipEnabled(state: DisplayState, columns: ListColumn[], columnId: string, budget?: number): boolean {
  if (state.groupByColumnId === columnId) return false
  const visible = effectiveVisible(state, columns, budget)
  if (state.groupByColumnId || !visible.includes(columnId)) return true
  const visibleHideable = columns.filter((c) => canHide(c) && visible.includes(c.id))
  return !(visibleHideable.length === 1 && visibleHideable[0]!.id === columnId)
}

export function toggleColumn(state: DisplayState, columns: ListColumn[], columnId: string, budget?: number): DisplayState {
  if (!columnChipEnabled(state, columns, columnId, budget)) return state
  const visible = effectiveVisible(state, columns, budget)
  if (visible.includes(columnId)) {
    const next = visible.filter((id) => id !== columnId)
    return {
      ...state,
      visibleColumnIds: next,
      contentSortState: state.contentSortState?.columnId === columnId ? null : state.contentSortState,
    }
  }
  const set = new Set([...visible, columnId])
  return { ...state, visibleColumnIds: columns.filter((c) => set.has(c.id)).map((c) => c.id) }
}

export function setGrouping(state: DisplayState, columnId: string | null): DisplayState {
  return {
    ...state,
    groupByColumnId: columnId,
    groupSortState: 'default',
    contentSortState: columnId && state.contentSortState?.columnId === columnId ? null : state.contentSortState,
  }
}

export function cycleGroupSort(state: DisplayState): DisplayState {
  if (!state.groupByColumnId) return state
  const next = state.groupSortState === 'default' ? 'asc' : state.groupSortState === 'asc' ? 'desc' : 'default'
  return { ...state, groupSortState: next }
}

export function cycleContentSort(state: DisplayState, columns: ListColumn[], columnId: string): DisplayState {
  const column = columns.find((c) => c.id === columnId)
  if (!column || !canSort(column) || columnId === state.groupByColumnId) return state
  const cur = state.contentSortState
  const first = column.firstSortDirection ?? 'asc'
  if (!cur || cur.columnId !== columnId) return { ...state, contentSortState: { columnId, direction: first } }
  if (cur.direction === first) return { ...state, contentSortState: { columnId, direction: first === 'asc' ? 'desc' : 'asc' } }
  return { ...state, contentSortState: null }
}

export function toggleCollapsed(state: DisplayState, groupKey: string): DisplayState {
  const has = state.collapsedGroupKeys.includes(groupKey)
  return {
    ...state,
    collapsedGroupKeys: has ? state.collapsedGroupKeys.filter((k) => k !== groupKey) : [...state.collapsedGroupKeys, groupKey],
  }
}

/** Keeps the display state consistent with a new set of columns. */
export function reconcileColumns(state: DisplayState, columns: ListColumn[]): DisplayState {
  const ids = new Set(columns.map((c) => c.id))
  const kept = state.visibleColumnIds.filter((id) => ids.has(id))
  const visibleColumnIds = kept.length ? kept : []
  const grouping = state.groupByColumnId ? columns.find((c) => c.id === state.groupByColumnId) : undefined
  const groupByColumnId = grouping && canGroup(grouping) ? grouping.id : null
  const sortCol = state.contentSortState ? columns.find((c) => c.id === state.contentSortState!.columnId) : undefined
  const contentSortState = sortCol && canSort(sortCol) && sortCol.id !== groupByColumnId ? state.contentSortState : null
  return {
    ...state,
    visibleColumnIds,
    groupByColumnId,
    groupSortState: groupByColumnId ? state.groupSortState : 'default',
    contentSortState,
  }
}

const normalName = (name: string) => name.trim().toLocaleLowerCase()

export function isNameTaken(name: string, views: SavedView[], exceptId?: string): boolean {
  const n = normalName(name)
  return views.some((v) => v.id !== exceptId && normalName(v.name) === n)
}

/** "{name} copy", then "{name} copy (1)" … "(10)"; null when all are taken. */
export function duplicateName(name: string, views: SavedView[], suffix = 'copy'): string | null {
  const base = `${name} ${suffix}`
  if (!isNameTaken(base, views)) return base
  for (let n = 1; n <= 10; n++) {
    const candidate = `${base} (${n})`
    if (!isNameTaken(candidate, views)) return candidate
  }
  return null
}
