// A small static server for the built page: files from web/dist, and the page
// document for every path that is not a file (the router uses path history).
import { createServer } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import path from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
}

async function fileAt(root, urlPath) {
  let decoded
  try {
    decoded = decodeURIComponent(urlPath)
  } catch {
    return null
  }
  const full = path.resolve(root, '.' + path.posix.normalize('/' + decoded))
  if (full !== root && !full.startsWith(root + path.sep)) return null
  try {
    const info = await stat(full)
    return info.isFile() ? full : null
  } catch {
    return null
  }
}

/** Starts serving `root` on 127.0.0.1 at a free port; resolves to { server, baseUrl }. */
export async function serveDist(root, { port = 0, onRequest } = {}) {
  const absRoot = path.resolve(root)
  const indexFile = path.join(absRoot, 'index.html')
  const server = createServer(async (req, res) => {
    const urlPath = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    onRequest?.(urlPath)
    const file = (await fileAt(absRoot, urlPath)) ?? indexFile
    try {
      const body = await readFile(file)
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      })
      res.end(body)
    } catch (err) {
      res.writeHead(500, { 'content-type': 'text/plain; charset=utf-8' })
      res.end(`cannot read ${path.relative(absRoot, file)}: ${err.message}`)
    }
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  const { port: actual } = server.address()
  return { server, baseUrl: `http://127.0.0.1:${actual}` }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const root = process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'dist')
  const port = Number(process.argv[3] ?? 0)
  const { baseUrl } = await serveDist(root, { port })
  console.log(`serving ${root} at ${baseUrl}`)
}
