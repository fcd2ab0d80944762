// One step of a scroll check, run inside the page: moves `el` by `delta` and calls `then` in the
// frame after the page handled the move (its scroll event), or at once when the position cannot
// move. A count taken in `then` sees what the page drew for the new position, however slowly a busy
// machine draws. Pages get it as `window.__scrollThenFrame` from SCROLL_STEP_SCRIPT.
export function scrollThenFrame(el, delta, then) {
  let handled = false
  const next = () => {
    if (handled) return
    handled = true
    el.removeEventListener('scroll', next)
    requestAnimationFrame(then)
  }
  el.addEventListener('scroll', next)
  const before = el.scrollTop
  el.scrollTop += delta
  if (el.scrollTop === before) next()
}

export const SCROLL_STEP_SCRIPT = `window.__scrollThenFrame = ${scrollThenFrame.toString()}`
