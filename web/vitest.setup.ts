// jsdom has no layout observers; the headless kit's positioning asks for them.
class NoopObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
  takeRecords(): [] {
    return []
  }
}

const scope = globalThis as Record<string, unknown>
scope.ResizeObserver ??= NoopObserver
scope.IntersectionObserver ??= NoopObserver
