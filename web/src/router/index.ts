import { createRouter, createWebHistory, START_LOCATION, type RouteRecordRaw } from 'vue-router'
import DesignLabRoute from '@/views/DesignLabRoute.vue'
import PlaceholderView from '@/views/PlaceholderView.vue'
import SessionsView from '@/views/SessionsView.vue'
import { documentTitle, scrollMainBody } from './main-body-scroll'

// The views of dashboard, session detail, projects, threads, settings and
// accounts arrive with their own subsystems; until then they share a placeholder.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: PlaceholderView },
  { path: '/sessions', name: 'sessions', component: SessionsView },
  { path: '/projects', name: 'projects', component: PlaceholderView },
  { path: '/threads', name: 'threads', component: PlaceholderView },
  { path: '/sessions/:id', name: 'session-detail', component: PlaceholderView, props: true },
  { path: '/settings', name: 'settings', component: PlaceholderView },
  { path: '/accounts', name: 'accounts', component: PlaceholderView },
  { path: '/design-lab', name: 'design-lab', component: DesignLabRoute },
]

export const router = createRouter({
  history: createWebHistory('/'),
  routes,
  sensitive: false,
  strict: false,
  scrollBehavior(_to, from, savedPosition) {
    // The first navigation starts at the top anyway.
    if (from !== START_LOCATION) void scrollMainBody(savedPosition !== null)
    return false
  },
})

router.afterEach((to) => {
  document.title = documentTitle(to.name)
})
