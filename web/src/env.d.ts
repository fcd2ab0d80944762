/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base address (https) of the maker's legal pages: terms, privacy, legal notice. */
  readonly VITE_LEGAL_PAGES_BASE_URL?: string
}
