import { describe, expect, it } from 'vitest'
import { applyFilters, columnChipEnabled, cycleContentSort, defaultVisible, duplicateName, effectiveVisible, isNameTaken, runPipeline, setGrouping, toggleColumn } from '../list-logic'
import { buildRows, clampWidth, columnWidth, displayText, sortItems } from '../table-logic'
import { defaultDisplayState, type ListColumn, type ListFilter, type SavedView } from '../types'

const col = (id: string, extra: Partial<ListColumn> = {}): ListColumn => ({ id, ...extra })
const ids = (items: { id: string | number }[]) => items.map((i) => i.id)

describe('table ordering and grouping', () => {
  it.each([
    ['numbers inside text sort numerically', [{ id: 'a', name: 'build 10' }, { id: 'b', name: 'build 9' }], null, ['b', 'a']],
    ['letter case does not count; equal texts keep their order', [{ id: 'a', name: 'Beta' }, { id: 'b', name: 'beta' }, { id: 'c', name: 'alpha' }], null, ['c', 'a', 'b']],
    ['zero counts as empty and comes last ascending', [{ id: 'b', n: 0 }, { id: 'a', n: 5 }, { id: 'c', n: 2 }], { columnId: 'n', direction: 'asc' as const }, ['c', 'a', 'b']],
    ['and descending', [{ id: 'b', n: 0 }, { id: 'a', n: 5 }, { id: 'c', n: 2 }], { columnId: 'n', direction: 'desc' as const }, ['a', 'c', 'b']],
    ['an empty text comes last either way', [{ id: 'a', name: '' }, { id: 'b', name: 'z' }, { id: 'c', name: 'a' }], { columnId: 'name', direction: 'desc' as const }, ['b', 'c', 'a']],
    ['descending keeps equal texts in their given order', [{ id: 'a', n: 1 }, { id: 'b', n: 1 }, { id: 'c', n: 2 }], { columnId: 'n', direction: 'desc' as const }, ['c', 'a', 'b']],
  ])('%s', (_label, items, sort, expected) => {
    expect(ids(sortItems(items, [col('name'), col('n')], sort))).toEqual(expected)
  })

  it('groups items without a value under the no-value label and hides collapsed groups', () => {
    const items = [{ id: 1, team: 'red' }, { id: 2, team: '' }, { id: 3, team: 'red' }]
    const base = { items, columns: [col('team'), col('name')], contentSortState: null, groupSortState: 'default' as const, noValueLabel: '', renderedColumnCount: 2 }
    const rows = buildRows({ ...base, groupByColumnId: 'team', collapsedGroupKeys: { 'team:red': true } })
    expect(rows.map((r) => r.key)).toEqual(['group:team:No value', 'item:2', 'group:team:red'])
    const onlyGroups = buildRows({ ...base, groupByColumnId: 'team', collapsedGroupKeys: {}, renderedColumnCount: 1 })
    expect(onlyGroups.every((r) => r.kind === 'group')).toBe(true)
  })

  it('a status column without its own width stays within 88 and 480 px', () => {
    const w = columnWidth(col('status'))
    expect([clampWidth(10, w), clampWidth(5000, w), clampWidth(120.6, w)]).toEqual([88, 480, 121])
  })
})

describe('list pipeline and display options', () => {
  const filters: ListFilter[] = [
    { id: 'status', label: 'Status', field: 'status', options: [{ value: 'ACTIVE', label: 'Active' }, { value: 'INVITED', label: 'Invited' }] },
    { id: 'role', label: 'Role', field: 'roles', options: [{ value: 'admin', label: 'Admin' }] },
  ]
  const items = [
    { id: 1, status: 'ACTIVE', roles: ['admin', 'dev'] },
    { id: 2, status: 'INVITED', roles: ['dev'] },
    { id: 3, status: 'DEACTIVATED', roles: ['admin'] },
  ]

  it('values of one filter widen, filters across ids narrow, list members match any element', () => {
    const active = [{ filterId: 'status', value: 'ACTIVE' }, { filterId: 'status', value: 'INVITED' }, { filterId: 'role', value: 'admin' }, { filterId: 'gone', value: 'x' }]
    expect(ids(applyFilters(items, active, filters))).toEqual([1])
  })

  it('search looks only at text members of the search keys', () => {
    const list = [{ id: 1, title: 'Fix Build', n: 5 }, { id: 2, title: 'docs', n: 55 }]
    expect(ids(runPipeline(list, { search: ' build ', searchKeys: ['title', 'n'], quickView: undefined, active: [], filters: [] }))).toEqual([1])
    expect(ids(runPipeline(list, { search: '5', searchKeys: ['n'], quickView: undefined, active: [], filters: [] }))).toEqual([])
  })

  it('the last visible hideable column can be hidden only while grouping', () => {
    const columns = [col('name'), col('email')]
    const one = { ...defaultDisplayState(), visibleColumnIds: ['name'] }
    expect(columnChipEnabled(one, columns, 'name')).toBe(false)
    expect(toggleColumn(one, columns, 'name')).toBe(one)
    const grouped = setGrouping(one, 'email')
    expect(toggleColumn(grouped, columns, 'name').visibleColumnIds).toEqual([])
    expect(columnChipEnabled(grouped, columns, 'email')).toBe(false)
  })

  it('a column that sorts largest first takes that direction on the first click, then the other, then none', () => {
    const columns = [col('name'), col('tokens', { firstSortDirection: 'desc' })]
    const directions: (string | null)[] = []
    let state = defaultDisplayState()
    for (let click = 0; click < 3; click++) {
      state = cycleContentSort(state, columns, 'tokens')
      directions.push(state.contentSortState?.direction ?? null)
    }
    expect(directions).toEqual(['desc', 'asc', null])
    expect(cycleContentSort(defaultDisplayState(), columns, 'name').contentSortState?.direction).toBe('asc')
  })

  it('the grouping column cannot take the content sort; hiding a sorted column clears it', () => {
    const columns = [col('name'), col('email')]
    const grouped = setGrouping(defaultDisplayState(), 'name')
    expect(cycleContentSort(grouped, columns, 'name').contentSortState).toBeNull()
    const sorted = cycleContentSort(defaultDisplayState(), columns, 'email')
    expect(toggleColumn(sorted, columns, 'email').contentSortState).toBeNull()
  })
})

describe('saved view names', () => {
  const view = (name: string): SavedView => ({ id: name, name, description: '', filters: [], entityType: 'x' })

  it('duplicates count up and give up after ten numbers', () => {
    const views = [view('Mine')]
    const names: (string | null)[] = []
    for (let i = 0; i < 3; i++) {
      const next = duplicateName('Mine', views)
      names.push(next)
      views.push(view(next!))
    }
    expect(names).toEqual(['Mine copy', 'Mine copy (1)', 'Mine copy (2)'])
    const full = [view('Mine copy'), ...Array.from({ length: 10 }, (_, i) => view(`Mine copy (${i + 1})`))]
    expect(duplicateName('Mine', full)).toBeNull()
  })

  it('a name differing only in case and spaces is taken', () => {
    expect(isNameTaken('  mine ', [view('Mine')])).toBe(true)
    expect(isNameTaken('Mine', [view('Mine')], 'Mine')).toBe(false)
  })
})

describe('numeric ordering', () => {
  it('numbers compared as numbers order exactly as the numeric collation does', () => {
    const items = [7, 30, 0, 1000, 30, 2].map((n, i) => ({ id: i, n: String(n), t: `v${n}` }))
    const asNumbers = ids(sortItems(items, [col('n')], { columnId: 'n', direction: 'asc' }))
    const asText = ids(sortItems(items, [col('t')], { columnId: 't', direction: 'asc' }))
    expect(asNumbers).toEqual(asText)
  })
})

describe('default columns', () => {
  // Session (240) and vote (96) always; then by priority while the widths fit.
  const columns: ListColumn[] = [
    { id: 'title', width: { default: 240, min: 200 } },
    { id: 'project', priority: 3, width: { default: 160, min: 120 } },
    { id: 'updated', priority: 1, width: { default: 168, min: 150 } },
    { id: 'tokens', priority: 2, width: { default: 112, min: 88 } },
    { id: 'vote', width: { default: 96, min: 88 } },
  ]
  it.each([
    [Number.POSITIVE_INFINITY, ['title', 'project', 'updated', 'tokens', 'vote']],
    [616, ['title', 'updated', 'tokens', 'vote']],
    [615, ['title', 'updated', 'vote']],
    [300, ['title', 'vote']],
  ])('within %s px the list shows %j, in column order', (budget, ids) => {
    expect(defaultVisible(columns, budget)).toEqual(ids)
  })

  it('a column picked under Display turns the fitted defaults into the user\'s own list', () => {
    const state = toggleColumn(defaultDisplayState(), columns, 'project', 620)
    expect(state.visibleColumnIds).toEqual(['title', 'project', 'updated', 'tokens', 'vote'])
    expect(effectiveVisible(state, columns, 300)).toEqual(state.visibleColumnIds)
  })
})
