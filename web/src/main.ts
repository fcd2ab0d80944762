import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createDesktopClient, DESKTOP_CLIENT_KEY } from './client'
import { router } from './router'
import { askBrowserHeadEarly } from './stores/session'
import './styles/index.css'

// The first screen's chunk is fetched while the client is made, not after it: the router's own
// load of it later finds the module already on its way.
const firstRoute = router.resolve(window.location.pathname)
for (const record of firstRoute.matched) {
  const load = record.components?.default
  if (typeof load === 'function') void Promise.resolve((load as () => unknown)()).catch(() => {})
}

void createDesktopClient().then((client) => {
  // The sessions screen's first rows are asked for before the mount, not by the mounted screen.
  if (firstRoute.name === 'sessions') askBrowserHeadEarly(client)
  const app = createApp(App)
  app.provide(DESKTOP_CLIENT_KEY, client)
  app.use(createPinia())
  app.use(router)
  app.mount('#app')
})
