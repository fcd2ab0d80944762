import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createDesktopClient, DESKTOP_CLIENT_KEY } from './client'
import { router } from './router'
import './styles/index.css'

void createDesktopClient().then((client) => {
  const app = createApp(App)
  app.provide(DESKTOP_CLIENT_KEY, client)
  app.use(createPinia())
  app.use(router)
  app.mount('#app')
})
