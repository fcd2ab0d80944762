// The page imports the design system from here only, so that views never
// reach into the package's folders.
export * from 'vezi-ui'
