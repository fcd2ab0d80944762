// The records themselves live in ./records; this module holds only what is not one.

/**
 * A record of unknown shape, kept for the browser preview's code written before
 * the records were typed; stores, views and new code name the record from
 * ./records instead.
 */
/* eslint-disable-next-line @typescript-eslint/no-explicit-any */
export type JsonRecord = Record<string, any>
