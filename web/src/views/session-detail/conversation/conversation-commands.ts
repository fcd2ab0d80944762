// The conversation tab talks to the shell directly (its two commands are not
// part of the page client). Outside the shell there is nothing to ask, unless
// the host of a browser check handed in conversations through the fixture
// override; then those answer, and a re-import simply reads them again.
import { invoke, isDesktopShell } from '@/shell/bridge'
import { readOverride } from '@/client/preview/state'
import type { ConversationTurnData } from '@/client/session-detail-records'
import { resolveToolCallIntent } from '@/lib/command-intent'
import { commandFromArguments } from './conversation-logic'

const NO_SHELL = 'The application shell is not available.'

/** With `limit`, only the first turns, numbered as in the whole conversation. */
export async function fetchSessionConversation(sessionId: string, limit?: number): Promise<ConversationTurnData[]> {
  if (isDesktopShell())
    return invoke<ConversationTurnData[]>('get_session_conversation', limit === undefined ? { sessionId } : { sessionId, limit })
  const turns = readOverride().sessionConversations?.[sessionId]
  if (!turns) throw new Error(NO_SHELL)
  const copy = JSON.parse(JSON.stringify(turns)) as ConversationTurnData[]
  // Without the native side, the labels a handed-in call leaves out are worked out here.
  for (const turn of copy) {
    for (const call of turn.toolCalls ?? []) {
      const command = call.rawCommand ?? commandFromArguments(call.arguments)
      const label = resolveToolCallIntent(call.toolName, command, call.operationIntent ?? call.extractedCommand, call.intentCategory ?? call.commandCategory)
      call.operationIntent = label.operationIntent
      call.intentCategory = label.intentCategory
      call.commandShape ??= label.complexity
    }
  }
  return limit === undefined ? copy : copy.slice(0, limit)
}

export async function syncSessionCapture(sessionId: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke('sync_session_capture', { sessionId })
    return
  }
  if (!readOverride().sessionConversations?.[sessionId]) throw new Error(NO_SHELL)
}
