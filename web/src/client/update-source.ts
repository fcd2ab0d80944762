// A build without update endpoints or a public key cannot check for updates at all; the check
// says so with this error instead of answering "no update".
export const NO_UPDATE_SOURCE_TEXT = 'No update source is configured for this build.'

export class NoUpdateSourceError extends Error {
  constructor() {
    super(NO_UPDATE_SOURCE_TEXT)
    this.name = 'NoUpdateSourceError'
  }
}
