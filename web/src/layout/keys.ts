export const SCROLL_CONTAINER_KEY = 'scroll-container'
