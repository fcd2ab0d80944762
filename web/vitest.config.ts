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
    },
  }),
)
