import { createRouter, createWebHistory, START_LOCATION, type RouteRecordRaw } from 'vue-router'
import { documentTitle, scrollMainBody } from './main-body-scroll'

// Every screen is a chunk of its own, the first one included: the entry carries the frame, and
// the window fetches only the screen it opens on. The libraries only some screens draw with
// (ECharts, the Markdown renderer) load with the components that draw them.
const DashboardRoute = () => import('@/views/dashboard/DashboardRoute.vue')
const SessionsRoute = () => import('@/views/sessions/SessionsRoute.vue')
const SessionDetailRoute = () => import('@/views/session-detail/SessionDetailRoute.vue')
const ProjectsRoute = () => import('@/views/projects/ProjectsRoute.vue')
const ThreadsRoute = () => import('@/views/threads/ThreadsRoute.vue')
const SettingsRoute = () => import('@/views/settings/SettingsRoute.vue')
const DesignLabRoute = () => import('@/views/DesignLabRoute.vue')
const AccountsRoute = () => import('@/views/accounts/AccountsRoute.vue')

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardRoute },
  { path: '/sessions', name: 'sessions', component: SessionsRoute },
  { path: '/projects', name: 'projects', component: ProjectsRoute },
  { path: '/threads', name: 'threads', component: ThreadsRoute },
  { path: '/sessions/:id', name: 'session-detail', component: SessionDetailRoute, props: true },
  { path: '/settings', name: 'settings', component: SettingsRoute },
  { path: '/accounts', name: 'accounts', component: AccountsRoute },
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
