import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.ts', 'packages/*/src/**/*.test.ts'],
      css: false,
      setupFiles: ['./vitest.setup.ts'],
      // Component tests mount real overlays; on a busy 2-core runner the default 5 s is too tight.
      testTimeout: 30000,
    },
  }),
)
