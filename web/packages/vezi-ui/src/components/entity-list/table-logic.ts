// The table's pure rules: sort texts, ordering, grouping into rows, column
// widths and the fixed-layout virtual window. Kept apart from the component
// so each rule can be checked on its own.
import type { ContentSortState, CustomFieldDefinition, GroupSortState, ListColumn, ListItem, EntityTableRow } from './types'

export const ITEM_ROW_HEIGHT = 64
export const GROUP_ROW_HEIGHT = 48
export const MOBILE_CARD_HEIGHT = 220
export const MOBILE_CARD_GAP = 16
export const DESKTOP_OVERSCAN = 20
export const MOBILE_OVERSCAN = 12
export const FIRST_FRAME_OVERSCAN = 2
export const SELECTION_WIDTH = 24
export const ROW_ACTIONS_WIDTH = 52

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
export const compareText = (a: string, b: string) => collator.compare(a, b)
const PLAIN_NUMBER = /^\d{1,15}$/

export function sortText<T extends ListItem>(item: T, column: ListColumn<T>): string {
  const raw = column.getSortValue ? column.getSortValue(item) : column.getValue ? column.getValue(item) : item[column.id]
  if (raw === null || raw === undefined || raw === '' || raw === 0 || raw === false) return ''
  return String(raw)
}

export function sortItems<T extends ListItem>(items: T[], columns: ListColumn<T>[], state: ContentSortState | null): T[] {
  const sort = state ?? { columnId: 'name', direction: 'asc' as const }
  const column = columns.find((c) => c.id === sort.columnId) ?? ({ id: sort.columnId } as ListColumn<T>)
  const keyed = items.map((item, index) => ({ item, index, text: sortText(item, column), number: 0 }))
  const sign = sort.direction === 'desc' ? -1 : 1
  // Items without a value come last whichever way the column sorts: they have nothing to rank by.
  const emptyLast = (a: { text: string }, b: { text: string }) => Number(a.text === '') - Number(b.text === '')
  // Counts and times are plain digits: comparing them as numbers orders them
  // exactly as the numeric collation would, many times faster on long lists.
  if (keyed.every((k) => k.text === '' || PLAIN_NUMBER.test(k.text))) {
    for (const k of keyed) k.number = k.text === '' ? -Infinity : Number(k.text)
    keyed.sort((a, b) => emptyLast(a, b) || sign * (a.number === b.number ? 0 : a.number < b.number ? -1 : 1) || a.index - b.index)
  } else {
    keyed.sort((a, b) => emptyLast(a, b) || sign * compareText(a.text, b.text) || a.index - b.index)
  }
  return keyed.map((k) => k.item)
}

export function groupValue<T extends ListItem>(item: T, column: ListColumn<T>, fallback: string): string {
  if (column.getGroupValue) return column.getGroupValue(item, fallback)
  return sortText(item, column).trim() || fallback
}

export function renderedColumns<T extends ListItem>(
  columns: ListColumn<T>[],
  visibleColumnIds: string[],
  groupByColumnId: string | null,
): ListColumn<T>[] {
  const visible = visibleColumnIds.length ? columns.filter((c) => visibleColumnIds.includes(c.id)) : [...columns]
  const grouping = groupByColumnId ? columns.find((c) => c.id === groupByColumnId) : undefined
  if (!grouping) return visible
  return [grouping, ...visible.filter((c) => c.id !== grouping.id)]
}

export interface BuildRowsOptions<T extends ListItem> {
  items: T[]
  columns: ListColumn<T>[]
  contentSortState: ContentSortState | null
  groupByColumnId: string | null
  groupSortState: GroupSortState
  collapsedGroupKeys: Record<string, boolean>
  noValueLabel: string
  renderedColumnCount: number
}

export function buildRows<T extends ListItem>(o: BuildRowsOptions<T>): EntityTableRow<T>[] {
  const sorted = sortItems(o.items, o.columns, o.contentSortState)
  const grouping = o.groupByColumnId ? o.columns.find((c) => c.id === o.groupByColumnId) : undefined
  if (!grouping) return sorted.map((item) => ({ kind: 'item', key: `item:${item.id}`, item }))
  const fallback = o.noValueLabel || 'No value'
  const groups = new Map<string, T[]>()
  for (const item of sorted) {
    const value = groupValue(item, grouping, fallback)
    const list = groups.get(value)
    if (list) list.push(item)
    else groups.set(value, [item])
  }
  const labels = [...groups.keys()].sort((a, b) => (o.groupSortState === 'desc' ? -1 : 1) * compareText(a, b))
  const onlyGroups = o.renderedColumnCount <= 1
  const rows: EntityTableRow<T>[] = []
  for (const label of labels) {
    const members = groups.get(label)!
    const groupKey = `${grouping.id}:${label}`
    rows.push({ kind: 'group', key: `group:${groupKey}`, groupKey, label, ids: members.map((m) => String(m.id)) })
    if (onlyGroups || o.collapsedGroupKeys[groupKey]) continue
    for (const item of members) rows.push({ kind: 'item', key: `item:${item.id}`, item })
  }
  return rows
}

export interface ColumnWidth {
  default: number
  min: number
  max: number
}

const BY_ID: Record<string, [number, number]> = {
  name: [224, 60],
  email: [256, 60],
  role: [160, 60],
  tags: [184, 112],
  status: [136, 88],
}
const BY_TYPE: Record<string, [number, number]> = {
  text: [184, 60],
  link: [224, 144],
  toggle: [112, 72],
  date: [144, 60],
  dateTime: [168, 60],
  user: [176, 112],
  number: [128, 60],
}

export function customFieldType(columnId: string, defs: CustomFieldDefinition[] | undefined): string | null {
  if (!columnId.startsWith('customField_')) return null
  const id = columnId.slice('customField_'.length)
  return defs?.find((d) => d.id === id)?.type ?? null
}

export function columnWidth<T extends ListItem>(column: ListColumn<T>, defs?: CustomFieldDefinition[]): ColumnWidth {
  if (column.width) return { default: column.width.default, min: column.width.min, max: column.width.max ?? 480 }
  const spec = BY_ID[column.id] ?? BY_TYPE[customFieldType(column.id, defs) ?? ''] ?? [168, 144]
  return { default: spec[0], min: spec[1], max: 480 }
}

export function clampWidth(value: number, w: ColumnWidth): number {
  return Math.round(Math.min(w.max, Math.max(w.min, value)))
}

export type SelectionState = 'none' | 'all' | 'mixed'

export function selectionState(ids: string[], selected: Set<string>): SelectionState {
  if (!ids.length) return 'none'
  const count = ids.filter((id) => selected.has(id)).length
  return count === 0 ? 'none' : count === ids.length ? 'all' : 'mixed'
}

/** What a cell shows: the column's display value when it has one, else the sort text. */
export function displayText<T extends ListItem>(item: T, column: ListColumn<T>): string {
  if (column.getValue) {
    const v = column.getValue(item)
    return v === null || v === undefined ? '' : String(v)
  }
  return sortText(item, column)
}

/** Numbers read right-aligned, and their header lines up with them. */
export function cellAlignClass<T extends ListItem>(column: ListColumn<T>, kind: string | null): string {
  if (column.align === 'right' || (!column.align && kind === 'number')) return 'text-right'
  if (column.align === 'center') return 'text-center'
  return 'text-left'
}

/** A row's name for assistive technology: its primary column, else the first column with text, else its id. */
export function primaryText<T extends ListItem>(item: T, columns: ListColumn<T>[]): string {
  const ordered = [...columns.filter((c) => c.mobileRole === 'primary'), ...columns]
  for (const c of ordered) {
    const text = displayText(item, c).trim()
    if (text) return text
  }
  return String(item.id)
}
