import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The shipped document must run no inline script: the shell accepts commands
// only from the page it serves, and an injected inline script would run as that
// page. The policy goes into the built document only: the dev server needs its
// websocket and HMR.
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ')

function contentSecurityPolicy(): Plugin {
  return {
    name: 'quorvane-csp',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) {
          throw new Error('index.html must not contain inline scripts')
        }
        return html.replace(
          '<meta charset="UTF-8" />',
          `<meta charset="UTF-8" />\n    <meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`,
        )
      },
    },
  }
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), contentSecurityPolicy()],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Keep fonts and small images as files: the policy above allows data:
    // for images only as a convenience, not as the normal path.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // Routes and the chart and Markdown libraries are chunks of their own
    // (see src/router); the page is served from the executable, so a chunk
    // costs a lookup, not a network round trip.
    chunkSizeWarningLimit: 1024,
  },
})
