import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import DesignLabRoute from '@/views/DesignLabRoute.vue'
import PlaceholderView from '@/views/PlaceholderView.vue'
import SessionsView from '@/views/SessionsView.vue'
import SessionDetailRoute from '@/views/session-detail/SessionDetailRoute.vue'

// The views of dashboard, session detail, projects, threads, settings and
// accounts arrive with their own subsystems; until then they share a placeholder.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: PlaceholderView },
  { path: '/sessions', name: 'sessions', component: SessionsView },
  { path: '/projects', name: 'projects', component: PlaceholderView },
  { path: '/threads', name: 'threads', component: PlaceholderView },
  { path: '/sessions/:id', name: 'session-detail', component: SessionDetailRoute, props: true },
  { path: '/settings', name: 'settings', component: PlaceholderView },
  { path: '/accounts', name: 'accounts', component: PlaceholderView },
  { path: '/design-lab', name: 'design-lab', component: DesignLabRoute },
]

export const router = createRouter({
  history: createWebHistory('/'),
  routes,
  sensitive: false,
  strict: false,
  scrollBehavior(_to, _from, savedPosition) {
    return savedPosition ?? { left: 0, top: 0 }
  },
})
