import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [
  {
    path: '/design-lab',
    name: 'design-lab',
    component: () => import('@/views/DesignLabView.vue'),
  },
]

export const router = createRouter({
  history: createWebHistory(),
  routes,
})
