export { default as VeziEntityListViewBase } from './VeziEntityListViewBase.vue'
export { default as VeziEntityDirectoryTable } from './VeziEntityDirectoryTable.vue'
export * from './types'
export { displayText, sortItems } from './table-logic'
