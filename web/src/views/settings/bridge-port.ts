// The port field of the bridge card: what it accepts, and the port an endpoint names.

export function isValidBridgePort(value: unknown): boolean {
  const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : ''
  if (!/^\d+$/.test(text)) return false
  const port = Number(text)
  return port >= 1024 && port <= 65535
}

/** The digits after the first ":" that is followed by digits, else null. */
export function bridgePortOf(endpoint: string | null | undefined): number | null {
  const match = /:(\d+)/.exec(endpoint ?? '')
  return match ? Number(match[1]) : null
}
