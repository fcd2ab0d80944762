// The list view's state and rules: search, quick views, filters, display
// options, saved views and batch actions. The list view creates it once and
// hands it to its parts (views row, filter picker, display options, batch
// toolbar), which render it with the kit's controls.
import { computed, inject, nextTick, onBeforeUnmount, ref, shallowRef, watch, type Component, type InjectionKey } from 'vue'
import {
  canGroup,
  canHide,
  cycleContentSort,
  cycleGroupSort,
  duplicateName,
  effectiveVisible,
  isNameTaken,
  optionPresentation,
  orderedFilters,
  reconcileColumns,
  runPipeline,
  setGrouping,
  toggleCollapsed,
} from './list-logic'
import { t } from './texts'
import {
  defaultDisplayState,
  type ActiveFilter,
  type BatchAction,
  type BatchActionResult,
  type CustomFieldDefinition,
  type DisplayState,
  type ListColumn,
  type ListFilter,
  type ListItem,
  type PredefinedView,
  type SavedView,
  type SavedViewAnswer,
} from './types'

export type EntityListProps<T extends ListItem = ListItem> = {
    title?: string
    description?: string
    entityType?: string
    listKey?: string
    items: T[]
    columns: ListColumn<T>[]
    searchKeys?: string[]
    searchPlaceholder?: string
    filters?: ListFilter[]
    predefinedViews?: PredefinedView<T>[]
    noValueLabel?: string
    roleAdminIds?: string[]
    currentUserEmail?: string
    currentUserName?: string
    filterOptionPresentationResolver?: (filterId: string, value: string) => { key: string; icon: string } | null | undefined
    onNotify?: (n: { type: 'success' | 'error'; message: string }) => void
    tableComponent?: Component
    virtualScrollParent?: HTMLElement | null
    customFieldDefinitions?: CustomFieldDefinition[]
    isLoading?: boolean
    error?: { message?: string } | null
    savedViewsMode?: 'local' | 'backend'
    savedViews?: SavedView[]
    initialActiveSavedViewId?: string | null
    createSavedView?: (v: { name: string; description: string; filters: ActiveFilter[] }) => Promise<SavedViewAnswer>
    updateSavedView?: (v: { viewId: string; name: string; description: string; filters: ActiveFilter[] }) => Promise<SavedViewAnswer>
    deleteSavedView?: (viewId: string) => Promise<{ ok: boolean; message?: string }>
    persistActiveSavedViewId?: (viewId: string | null) => void
    loadSavedViewDisplayState?: (viewId: string) => Promise<DisplayState | null | undefined> | DisplayState | null | undefined
    saveSavedViewDisplayState?: (viewId: string, state: DisplayState) => void
    batchActions?: BatchAction[]
    executeBatchAction?: (req: { entityType: string; operation: string; ids: (string | number)[] }) => Promise<BatchActionResult>
  }

export function useEntityList<T extends ListItem>(props: Readonly<EntityListProps<T>> & {
  searchKeys: string[]
  filters: ListFilter[]
  predefinedViews: PredefinedView<T>[]
  savedViewsMode: 'local' | 'backend'
  savedViews: SavedView[]
  batchActions: BatchAction[]
}) {
  const notify = (type: 'success' | 'error', message: string) => props.onNotify?.({ type, message })
  const entityName = computed(() => props.entityType ?? props.listKey ?? '')

  // --- search ---
  const searchInput = ref('')
  const search = ref('')
  let searchTimer: ReturnType<typeof setTimeout> | null = null
  watch(searchInput, (value) => {
    if (searchTimer) clearTimeout(searchTimer)
    if (!value.trim()) {
      search.value = ''
      return
    }
    searchTimer = setTimeout(() => (search.value = value), 300)
  })

  // --- quick views ---
  const activeQuickViewId = ref('')
  watch(
    () => props.predefinedViews,
    (views) => {
      if (!views.length) activeQuickViewId.value = ''
      else if (!activeQuickViewId.value || !views.some((v) => v.id === activeQuickViewId.value)) activeQuickViewId.value = views[0]!.id
    },
    { immediate: true },
  )
  const quickView = computed(() => props.predefinedViews.find((v) => v.id === activeQuickViewId.value) ?? props.predefinedViews[0])

  // --- filters ---
  const activeFilters = ref<ActiveFilter[]>([])
  const filterById = (id: string) => props.filters.find((f) => f.id === id)
  const filterLabel = (f: ActiveFilter) => {
    const def = filterById(f.filterId)
    const option = def?.options.find((o) => o.value === f.value)
    return def && option ? `${def.label}: ${option.label}` : null
  }
  function presentation(filterId: string, value: string) {
    const resolved = props.filterOptionPresentationResolver?.(filterId, value)
    if (resolved) return resolved
    const emailMatch = props.items.find((i) => typeof i.email === 'string' && props.currentUserEmail && i.email.trim().toLowerCase() === props.currentUserEmail.trim().toLowerCase())
    return optionPresentation(filterId, value, {
      roleAdminIds: props.roleAdminIds,
      currentUserEmail: props.currentUserEmail,
      currentUserName: props.currentUserName ?? (emailMatch?.displayName as string | undefined),
    })
  }

  // --- display state ---
  const display = ref<DisplayState>(defaultDisplayState())
  watch(
    () => props.columns,
    (cols) => (display.value = reconcileColumns(display.value, cols as ListColumn[])),
  )

  // --- saved views ---
  const localViews = ref<SavedView[]>([])
  let localSeq = 0
  const views = computed(() => (props.savedViewsMode === 'backend' ? props.savedViews : localViews.value))
  const activeSavedViewId = ref<string | null>(null)
  let remembered: { display: DisplayState | null; quickViewId: string; filters: ActiveFilter[] } | null = null
  let applyingDisplay = false

  const editor = ref<{ viewId: string | null; name: string; description: string; filters: ActiveFilter[]; nameError: string | null } | null>(null)
  const nameTaken = computed(() => !!editor.value && !!editor.value.name.trim() && isNameTaken(editor.value.name, views.value, editor.value.viewId ?? undefined))

  function leaveSavedView(opts: { keepDisplay?: boolean; restoreFilters?: boolean } = {}) {
    if (!activeSavedViewId.value) return
    activeSavedViewId.value = null
    if (!opts.keepDisplay) display.value = remembered?.display ?? defaultDisplayState()
    if (opts.restoreFilters) {
      if (remembered) {
        activeQuickViewId.value = remembered.quickViewId || activeQuickViewId.value
        activeFilters.value = [...remembered.filters]
      } else activeFilters.value = []
    }
    remembered = null
    props.persistActiveSavedViewId?.(null)
  }

  function chooseQuickView(id: string) {
    editor.value = null
    leaveSavedView({ restoreFilters: true })
    activeQuickViewId.value = id
    pickerSearch.value = ''
  }

  async function chooseSavedView(view: SavedView) {
    editor.value = null
    contextMenu.value = null
    if (!activeSavedViewId.value) {
      remembered = {
        display: props.savedViewsMode === 'backend' ? { ...display.value } : null,
        quickViewId: activeQuickViewId.value,
        filters: [...activeFilters.value],
      }
    }
    activeSavedViewId.value = view.id
    activeFilters.value = [...view.filters]
    if (props.savedViewsMode === 'backend') {
      applyingDisplay = true
      try {
        display.value = (await props.loadSavedViewDisplayState?.(view.id)) ?? defaultDisplayState()
      } finally {
        await nextTick()
        applyingDisplay = false
      }
      props.persistActiveSavedViewId?.(view.id)
    }
  }

  let initialApplied = false
  watch(
    () => props.savedViews,
    (list) => {
      if (initialApplied || !props.initialActiveSavedViewId) return
      const view = list.find((v) => v.id === props.initialActiveSavedViewId)
      if (!view) return
      initialApplied = true
      const persist = props.persistActiveSavedViewId
      remembered = { display: { ...display.value }, quickViewId: activeQuickViewId.value, filters: [...activeFilters.value] }
      activeSavedViewId.value = view.id
      activeFilters.value = [...view.filters]
      void Promise.resolve(props.loadSavedViewDisplayState?.(view.id)).then((s) => {
        applyingDisplay = true
        display.value = s ?? defaultDisplayState()
        void nextTick(() => (applyingDisplay = false))
      })
      void persist
    },
    { immediate: true },
  )

  function openNewEditor() {
    editor.value = { viewId: null, name: '', description: '', filters: [...activeFilters.value], nameError: null }
  }

  async function saveEditor() {
    const e = editor.value
    if (!e) return
    const name = e.name.trim()
    if (!name || nameTaken.value) return
    const description = e.description.trim()
    let filters: ActiveFilter[]
    if (e.viewId) filters = [...activeFilters.value]
    else {
      const implicit = quickView.value?.implicitFilters ?? []
      filters = [...implicit, ...activeFilters.value.filter((f) => !implicit.some((i) => i.filterId === f.filterId && i.value === f.value))]
    }
    if (props.savedViewsMode === 'local') {
      const view: SavedView = { id: e.viewId ?? `saved-view-${++localSeq}`, name, description, filters, entityType: entityName.value }
      const index = localViews.value.findIndex((v) => v.id === view.id)
      if (index >= 0) localViews.value.splice(index, 1, view)
      else localViews.value.push(view)
      if (!activeSavedViewId.value) remembered = { display: null, quickViewId: activeQuickViewId.value, filters: [...activeFilters.value] }
      activeSavedViewId.value = view.id
      activeFilters.value = [...filters]
      editor.value = null
      return
    }
    const answer = e.viewId
      ? await props.updateSavedView?.({ viewId: e.viewId, name, description, filters })
      : await props.createSavedView?.({ name, description, filters })
    if (!answer) return
    if (!answer.ok) {
      if (answer.reason === 'duplicate-name') e.nameError = t('common.listViews.errors.nameTaken')
      else notify('error', answer.message || t('common.errors.genericTitle'))
      return
    }
    if (!activeSavedViewId.value) remembered = { display: { ...display.value }, quickViewId: activeQuickViewId.value, filters: [...activeFilters.value] }
    if (answer.view) {
      activeSavedViewId.value = answer.view.id
      activeFilters.value = [...answer.view.filters]
    }
    editor.value = null
    if (answer.view) {
      props.persistActiveSavedViewId?.(answer.view.id)
      props.saveSavedViewDisplayState?.(answer.view.id, { ...display.value })
    }
  }

  // Context menu of a saved view
  const contextMenu = ref<{ view: SavedView; x: number; y: number } | null>(null)
  function openContextMenu(e: MouseEvent, view: SavedView) {
    e.preventDefault()
    contextMenu.value = { view, x: e.clientX, y: e.clientY }
  }
  function closeContextMenu(e?: Event) {
    if (e instanceof KeyboardEvent && e.key !== 'Escape') return
    contextMenu.value = null
  }
  watch(contextMenu, (menu) => {
    document.removeEventListener('click', closeContextMenu)
    document.removeEventListener('keydown', closeContextMenu)
    if (menu) {
      setTimeout(() => {
        document.addEventListener('click', closeContextMenu)
        document.addEventListener('keydown', closeContextMenu)
      })
    }
  })
  function editView(view: SavedView) {
    contextMenu.value = null
    editor.value = { viewId: view.id, name: view.name, description: view.description, filters: [...view.filters], nameError: null }
    activeFilters.value = [...view.filters]
  }
  async function duplicateView(view: SavedView) {
    contextMenu.value = null
    const name = duplicateName(view.name, views.value, t('common.listViews.duplicateSuffix'))
    if (!name) {
      notify('error', t('common.listViews.errors.duplicateLimitReached'))
      return
    }
    if (props.savedViewsMode === 'local') {
      localViews.value.push({ ...view, id: `saved-view-${++localSeq}`, name, filters: [...view.filters] })
      return
    }
    const answer = await props.createSavedView?.({ name, description: view.description, filters: [...view.filters] })
    if (answer && !answer.ok) {
      notify('error', answer.reason === 'duplicate-name' ? t('common.listViews.errors.duplicateLimitReached') : answer.message || t('common.errors.genericTitle'))
    }
  }
  const deleting = ref<SavedView | null>(null)
  async function confirmDelete() {
    const view = deleting.value
    if (!view) return
    if (props.savedViewsMode === 'local') {
      localViews.value = localViews.value.filter((v) => v.id !== view.id)
      if (activeSavedViewId.value === view.id) {
        activeSavedViewId.value = null
        remembered = null
      }
    } else {
      const answer = await props.deleteSavedView?.(view.id)
      if (answer && !answer.ok) {
        notify('error', answer.message || t('common.errors.genericTitle'))
        deleting.value = null
        return
      }
      if (activeSavedViewId.value === view.id) leaveSavedView()
    }
    if (editor.value?.viewId === view.id) editor.value = null
    deleting.value = null
  }

  // Backend display-state writes, 300 ms after the last change.
  let displayTimer: ReturnType<typeof setTimeout> | null = null
  watch(
    [display, activeSavedViewId],
    () => {
      if (props.savedViewsMode !== 'backend' || applyingDisplay || !activeSavedViewId.value) return
      if (displayTimer) clearTimeout(displayTimer)
      const id = activeSavedViewId.value
      displayTimer = setTimeout(() => props.saveSavedViewDisplayState?.(id, { ...display.value }), 300)
    },
    { deep: true },
  )

  // --- filter picker ---
  const pickerOpen = ref(false)
  const pickerSearch = ref('')
  const hoveredFilterId = ref<string | null>(null)
  const valueSearch = ref('')
  const pickerQuery = computed(() => pickerSearch.value.trim().toLowerCase())
  const pickerFilters = computed(() => {
    const { core, custom } = orderedFilters(props.filters)
    const match = (f: ListFilter) => !pickerQuery.value || f.label.toLowerCase().includes(pickerQuery.value)
    return { core: core.filter(match), custom: custom.filter(match) }
  })
  const pickerOptionMatches = computed(() => {
    if (!pickerQuery.value) return []
    return props.filters.flatMap((f) =>
      f.options.filter((o) => o.label.toLowerCase().includes(pickerQuery.value)).map((o) => ({ filter: f, option: o })),
    )
  })
  const hoveredFilter = computed(() => {
    const all = [...pickerFilters.value.core, ...pickerFilters.value.custom]
    return all.find((f) => f.id === hoveredFilterId.value) ?? null
  })
  const hoveredOptions = computed(() => {
    const q = valueSearch.value.trim().toLowerCase()
    return (hoveredFilter.value?.options ?? []).filter((o) => !q || o.label.toLowerCase().includes(q))
  })
  function addFilter(filterId: string, value: string) {
    leaveSavedView({ keepDisplay: false })
    if (!activeFilters.value.some((f) => f.filterId === filterId && f.value === value)) {
      activeFilters.value = [...activeFilters.value, { filterId, value }]
    }
    pickerOpen.value = false
    pickerSearch.value = ''
    hoveredFilterId.value = null
  }
  function removeFilter(f: ActiveFilter) {
    leaveSavedView({ keepDisplay: true })
    activeFilters.value = activeFilters.value.filter((x) => !(x.filterId === f.filterId && x.value === f.value))
    if (editor.value) editor.value.filters = editor.value.filters.filter((x) => !(x.filterId === f.filterId && x.value === f.value))
  }
  const visibleFilterBadges = computed(() => activeFilters.value.filter((f) => filterLabel(f) !== null))

  // --- display options ---
  const displayOpen = ref(false)
  const groupableColumns = computed(() => props.columns.filter((c) => canGroup(c as ListColumn)))
  const hideableColumns = computed(() => props.columns.filter((c) => canHide(c as ListColumn)))
  // The width the table's columns have, beside its selection and row-action columns; the base
  // measures it. Until then every column counts as fitting.
  const columnBudget = ref<number | undefined>(undefined)
  const visibleIds = computed(() => effectiveVisible(display.value, props.columns as ListColumn[], columnBudget.value))
  function chooseGrouping(id: string | null) {
    display.value = setGrouping(display.value, id)
  }

  // --- pipeline ---
  const filteredItems = computed(() =>
    runPipeline(props.items, {
      search: search.value,
      searchKeys: props.searchKeys,
      quickView: quickView.value,
      active: activeFilters.value,
      filters: props.filters,
    }),
  )
  const activeFilterText = computed(() => visibleFilterBadges.value.map((f) => filterLabel(f)).join(', '))
  const lastFilter = computed(() => {
    const f = activeFilters.value[activeFilters.value.length - 1]
    return { selectedFilterId: f?.filterId ?? null, selectedFilterValue: f?.value ?? null, selectedFilterField: f ? (filterById(f.filterId)?.field ?? null) : null }
  })

  // --- selection and batch actions ---
  const selectionEnabled = computed(() => props.batchActions.length > 0 && !!props.executeBatchAction)
  const selectedIds = ref<string[]>([])
  watch(
    () => props.items,
    (items) => {
      const order = items.map((i) => String(i.id))
      const keep = new Set(selectedIds.value)
      selectedIds.value = order.filter((id) => keep.has(id))
    },
  )
  function setSelected(ids: (string | number)[], on: boolean) {
    const set = new Set(selectedIds.value)
    for (const id of ids) (on ? set.add(String(id)) : set.delete(String(id)))
    selectedIds.value = props.items.map((i) => String(i.id)).filter((id) => set.has(id))
  }
  const chosenActionId = ref('')
  watch(
    () => props.batchActions,
    (actions) => {
      if (!actions.some((a) => a.id === chosenActionId.value)) chosenActionId.value = actions[0]?.id ?? ''
    },
    { immediate: true },
  )
  const chosenAction = computed(() => props.batchActions.find((a) => a.id === chosenActionId.value) ?? null)
  const isRunningBatch = ref(false)
  const confirmOpen = ref(false)
  function applyBatch() {
    if (!chosenAction.value || !selectedIds.value.length || isRunningBatch.value) return
    if (chosenAction.value.requiresConfirm) confirmOpen.value = true
    else void runBatch()
  }
  async function runBatch() {
    const action = chosenAction.value
    if (!action || !props.executeBatchAction) return
    isRunningBatch.value = true
    try {
      const result = await props.executeBatchAction({ entityType: entityName.value, operation: action.operation, ids: [...selectedIds.value] })
      if (result.ok?.length) {
        setSelected(result.ok, false)
        notify('success', t('common.listViews.batch.success', { count: result.ok.length }))
      }
      if (result.errors?.length) {
        notify('error', t('common.listViews.batch.error', { reason: result.errors[0]?.message || t('common.errors.genericTitle') }))
      }
    } catch (err) {
      notify('error', (err as Error)?.message || t('common.errors.genericTitle'))
    } finally {
      isRunningBatch.value = false
      confirmOpen.value = false
    }
  }
  function setConfirmOpen(open: boolean) {
    if (!open && isRunningBatch.value) return
    confirmOpen.value = open
  }

  // --- table ---
  const tableRef = shallowRef<{ remeasure?: () => void; resetScroll?: () => void } | null>(null)
  const collapsedMap = computed(() => Object.fromEntries(display.value.collapsedGroupKeys.map((k) => [k, true])))
  // Shallow on the items: a deep watch would walk every member of every row on each change.
  const remeasure = () => void nextTick(() => tableRef.value?.remeasure?.())
  watch([search, activeQuickViewId, activeFilters, () => props.items, activeSavedViewId], remeasure)
  watch(display, remeasure, { deep: true })

  onBeforeUnmount(() => {
    if (searchTimer) clearTimeout(searchTimer)
    if (displayTimer) clearTimeout(displayTimer)
    document.removeEventListener('click', closeContextMenu)
    document.removeEventListener('keydown', closeContextMenu)
  })


  const hoverTooltipId = ref<string | null>(null)
  let tooltipTimer: ReturnType<typeof setTimeout> | null = null
  function hoverPill(id: string | null) {
    if (tooltipTimer) clearTimeout(tooltipTimer)
    if (id === null) hoverTooltipId.value = null
    else tooltipTimer = setTimeout(() => (hoverTooltipId.value = id), 300)
  }
  onBeforeUnmount(() => {
    if (tooltipTimer) clearTimeout(tooltipTimer)
  })

  const applyContentSort = (columnId: string) => (display.value = cycleContentSort(display.value, props.columns as ListColumn[], columnId))
  const applyGroupSort = () => (display.value = cycleGroupSort(display.value))
  const applyToggleGroup = (key: string) => (display.value = toggleCollapsed(display.value, key))

  return {
    props,
    entityName,
    // search and quick views
    searchInput, search, activeQuickViewId, quickView, chooseQuickView, hoverTooltipId, hoverPill,
    // filters
    activeFilters, filterById, filterLabel, presentation, addFilter, removeFilter, visibleFilterBadges,
    activeFilterText, lastFilter, filteredItems,
    pickerOpen, pickerSearch, hoveredFilterId, valueSearch, pickerQuery, pickerFilters, pickerOptionMatches, hoveredFilter, hoveredOptions,
    // display options
    display, displayOpen, groupableColumns, hideableColumns, visibleIds, columnBudget, chooseGrouping, collapsedMap,
    applyContentSort, applyGroupSort, applyToggleGroup,
    // saved views
    views, activeSavedViewId, editor, nameTaken, openNewEditor, saveEditor, chooseSavedView,
    contextMenu, openContextMenu, closeContextMenu, editView, duplicateView, deleting, confirmDelete,
    // selection and batch actions
    selectionEnabled, selectedIds, setSelected, chosenActionId, chosenAction, isRunningBatch, confirmOpen, applyBatch, runBatch, setConfirmOpen,
    tableRef,
  }
}

export type EntityListState = ReturnType<typeof useEntityList<ListItem>>
export const ENTITY_LIST_STATE: InjectionKey<EntityListState> = Symbol('entity-list-state')

export function useEntityListState(): EntityListState {
  const state = inject(ENTITY_LIST_STATE, null)
  if (!state) throw new Error('An entity list part was used outside its list view.')
  return state
}
