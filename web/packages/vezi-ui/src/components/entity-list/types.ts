/* eslint-disable @typescript-eslint/no-explicit-any */
export type ListItem = { id: string | number; [key: string]: any }

export interface ListColumn<T extends ListItem = ListItem> {
  id: string
  header?: string
  mobileRole?: 'primary' | 'secondary' | 'badge'
  getValue?: (item: T) => unknown
  getSortValue?: (item: T) => unknown
  getGroupValue?: (item: T, fallback: string) => string
  width?: { default: number; min: number; max?: number }
  align?: 'center' | 'right'
  allowSorting?: boolean
  /** The direction the first click on its header sorts in; counts and sizes read largest first. Ascending unless given. */
  firstSortDirection?: 'asc' | 'desc'
  allowGrouping?: boolean
  allowHiding?: boolean
  /**
   * Until the user picks the columns, one with a priority is shown only while it still fits the
   * table's width beside the columns before it (lower priorities first), so the default columns
   * never make the table scroll sideways; a column without one is always shown. Display lists
   * every column either way.
   */
  priority?: number
}

export interface ListFilterOption {
  value: string
  label: string
}

export interface ListFilter {
  id: string
  label: string
  field: string
  options: ListFilterOption[]
  presentation?: { icon?: string; section?: 'core' | 'custom' }
}

export interface ActiveFilter {
  filterId: string
  value: string
}

export interface PredefinedView<T extends ListItem = ListItem> {
  id: string
  label: string
  predicate?: (item: T) => boolean
  implicitFilters?: ActiveFilter[]
  tooltip?: { count: number; label: string }
}

export interface SavedView {
  id: string
  name: string
  description: string
  filters: ActiveFilter[]
  entityType: string
}

export type GroupSortState = 'default' | 'asc' | 'desc'

export interface ContentSortState {
  columnId: string
  direction: 'asc' | 'desc'
}

export interface DisplayState {
  visibleColumnIds: string[]
  groupByColumnId: string | null
  groupSortState: GroupSortState
  contentSortState: ContentSortState | null
  collapsedGroupKeys: string[]
}

export interface BatchAction {
  id: string
  operation: string
  label: string
  icon?: unknown
  variant?: 'destructive'
  requiresConfirm?: boolean
  confirmTitle?: string
  confirmDescription?: string
}

export interface BatchActionResult {
  ok: (string | number)[]
  errors: { message?: string }[]
}

export interface CustomFieldDefinition {
  id: string
  type: 'text' | 'link' | 'toggle' | 'date' | 'dateTime' | 'user' | 'number'
}

export interface SavedViewAnswer {
  ok: boolean
  view?: SavedView
  reason?: string
  message?: string
}

export type EntityTableRow<T extends ListItem = ListItem> =
  | { kind: 'group'; key: string; groupKey: string; label: string; ids: string[] }
  | { kind: 'item'; key: string; item: T }

export function defaultDisplayState(): DisplayState {
  return { visibleColumnIds: [], groupByColumnId: null, groupSortState: 'default', contentSortState: null, collapsedGroupKeys: [] }
}
