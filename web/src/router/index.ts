import { createRouter, createWebHistory, START_LOCATION, type RouteRecordRaw } from 'vue-router'
import DesignLabRoute from '@/views/DesignLabRoute.vue'
import PlaceholderView from '@/views/PlaceholderView.vue'
import ProjectsRoute from '@/views/projects/ProjectsRoute.vue'
import DashboardRoute from '@/views/dashboard/DashboardRoute.vue'
import SessionsRoute from '@/views/sessions/SessionsRoute.vue'
import SettingsRoute from '@/views/settings/SettingsRoute.vue'
import SessionDetailRoute from '@/views/session-detail/SessionDetailRoute.vue'
import { documentTitle, scrollMainBody } from './main-body-scroll'

// The views of threads and accounts arrive with their own subsystems;
// until then they share a placeholder.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardRoute },
  { path: '/sessions', name: 'sessions', component: SessionsRoute },
  { path: '/projects', name: 'projects', component: ProjectsRoute },
  { path: '/threads', name: 'threads', component: PlaceholderView },
  { path: '/sessions/:id', name: 'session-detail', component: SessionDetailRoute, props: true },
  { path: '/settings', name: 'settings', component: SettingsRoute },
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
