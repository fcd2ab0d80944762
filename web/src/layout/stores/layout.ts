import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export const SIDEBAR_STORAGE_KEY = 'quorvane.desktop.sidebar-expanded'

export const useLayoutStore = defineStore('layout', () => {
  const isSidebarExpanded = ref(true)
  const sidebarToggleLabel = computed(() =>
    isSidebarExpanded.value ? 'Collapse navigation menu' : 'Expand navigation menu',
  )

  function initialize() {
    if (typeof window === 'undefined') return
    try {
      const stored = window.localStorage.getItem(SIDEBAR_STORAGE_KEY)
      isSidebarExpanded.value = stored === null ? true : stored === 'true'
    } catch {
      isSidebarExpanded.value = true
    }
  }

  function toggleSidebar() {
    isSidebarExpanded.value = !isSidebarExpanded.value
    try {
      window.localStorage.setItem(SIDEBAR_STORAGE_KEY, String(isSidebarExpanded.value))
    } catch {
      // The state still flips for this window when storage is unavailable.
    }
  }

  return { isSidebarExpanded, sidebarToggleLabel, initialize, toggleSidebar }
})
