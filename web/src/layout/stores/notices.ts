// How the page tells the user about events that are no failed call. A diagnostic (the system
// noticed something on its own: a restore outcome, a sync state that changed, the sync choice
// being asked for) goes to the console and the notification centre and never to a toast; the
// outcome of something the user just did is a short toast that expires. No notice carries a record
// dump: the console has the record, the person gets a sentence.
import { defineStore } from 'pinia'
import { useNotificationCenterStore } from './notification-center'
import { useToastStore } from './toast'

export const useNoticeStore = defineStore('notice', () => {
  const center = useNotificationCenterStore()
  const toast = useToastStore()

  /** Logged with its record and kept in the notification centre (repeats within 5 s fold). */
  function diagnostic(source: string, title: string, message: string, record?: unknown, dedupeKey?: string) {
    console.info(`[${source}] ${title}`, record ?? message)
    return center.enqueueNotice(source, title, message, dedupeKey)
  }

  return {
    diagnostic,
    /** What the user did went through. */
    done: (text: string) => toast.success(text),
    /** What the user did has an outcome worth a word (cancelled, nothing to do). */
    note: (text: string) => toast.info(text),
    /** What the user did failed in a way they must act on; the calls' failures go through the error store. */
    refused: (text: string) => toast.error(text),
  }
})
