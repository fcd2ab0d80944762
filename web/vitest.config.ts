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
      // A safety net, not a measure: component tests mount real overlays, and on a busy 2-core
      // runner one of them can take tens of seconds.
      testTimeout: 120_000,
    },
  }),
)
