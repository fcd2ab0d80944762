const TEXTS: Record<string, string> = {
  'common.actions.cancel': 'Cancel',
  'common.actions.delete': 'Delete',
  'common.actions.edit': 'Edit',
  'common.actions.save': 'Save',
  'common.errors.genericTitle': 'Something went wrong',
  'common.list.empty': 'No items found',
  'common.list.searchPlaceholder': 'Search',
  'common.listViews.batch.apply': 'Apply',
  'common.listViews.batch.deleteConfirmDescription': 'This action will update the selected rows.',
  'common.listViews.batch.deleteConfirmTitle': 'Confirm batch action',
  'common.listViews.batch.error': 'Batch action failed: {reason}',
  'common.listViews.batch.operationLabel': 'Action',
  'common.listViews.batch.selected': '{count} selected',
  'common.listViews.batch.success': '{count} items updated',
  'common.listViews.columnsToShow': 'Columns to show',
  'common.listViews.create': 'Create view',
  'common.listViews.deleteDialogDescription': 'This saved view will be permanently removed.',
  'common.listViews.deleteDialogTitle': 'Delete {name}',
  'common.listViews.descriptionLabel': 'Description',
  'common.listViews.descriptionPlaceholder': 'Add a short description',
  'common.listViews.duplicate': 'Duplicate',
  'common.listViews.duplicateSuffix': 'copy',
  'common.listViews.errors.duplicateLimitReached': 'Could not create a unique duplicate view name.',
  'common.listViews.errors.nameTaken': 'This name is already used.',
  'common.listViews.filtersLabel': 'Filters',
  'common.listViews.groupBy': 'Group by',
  'common.listViews.nameLabel': 'Name',
  'common.listViews.namePlaceholder': 'View name',
  'common.listViews.noGrouping': 'No grouping',
  'common.listViews.noMatches': 'No matches',
  'common.listViews.noValue': 'No value',
  'common.listViews.noValues': 'No values',
  'common.listViews.searchFilterPlaceholder': 'Search filters',
  'common.listViews.searchValuesPlaceholder': 'Search values',
  'common.states.errorLoading': 'Could not load data',
  'common.states.loading': 'Loading...',
}

/** A caption by key with "{name}" parts replaced; an unknown key shows as itself. */
export function t(key: string, values: Record<string, string | number> = {}): string {
  const text = TEXTS[key] ?? key
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole))
}
