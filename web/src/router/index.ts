import { createRouter, createWebHistory, type RouteRecordRaw, type RouterScrollBehavior } from 'vue-router'
import DesignLabRoute from '@/views/DesignLabRoute.vue'

// Flat table, matched without regard to letter case and with one optional
// trailing slash (the router's defaults). Every view is part of the main
// module: none is loaded on demand.
export const routes: RouteRecordRaw[] = [{ path: '/design-lab', name: 'design-lab', component: DesignLabRoute }]

// Back and forward restore the kept window position; everything else starts at the top.
export const scrollBehavior: RouterScrollBehavior = (_to, _from, savedPosition) =>
  savedPosition ?? { left: 0, top: 0 }

export const router = createRouter({
  history: createWebHistory('/'),
  routes,
  scrollBehavior,
})
