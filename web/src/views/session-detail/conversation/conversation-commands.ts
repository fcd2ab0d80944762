// The conversation tab talks to the shell directly (its two commands are not
// part of the page client). Outside the shell there is nothing to ask, unless
// the host of a browser check handed in conversations through the fixture
// override; then those answer, and a re-import simply reads them again.
import { invoke, isDesktopShell } from '@/shell/bridge'
import { readOverride } from '@/client/preview/state'
import type { ConversationTurnData } from '@/client/session-detail-records'

const NO_SHELL = 'The application shell is not available.'

/** With `limit`, only the first turns, numbered as in the whole conversation. */
export async function fetchSessionConversation(sessionId: string, limit?: number): Promise<ConversationTurnData[]> {
  if (isDesktopShell())
    return invoke<ConversationTurnData[]>('get_session_conversation', limit === undefined ? { sessionId } : { sessionId, limit })
  const turns = readOverride().sessionConversations?.[sessionId]
  if (!turns) throw new Error(NO_SHELL)
  const copy = JSON.parse(JSON.stringify(turns)) as ConversationTurnData[]
  return limit === undefined ? copy : copy.slice(0, limit)
}

export async function syncSessionCapture(sessionId: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke('sync_session_capture', { sessionId })
    return
  }
  if (!readOverride().sessionConversations?.[sessionId]) throw new Error(NO_SHELL)
}
