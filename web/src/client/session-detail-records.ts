// The conversation's and the session detail's stored rows, generated from the native field tables.
export type {
  ConversationAgentResponseData,
  ConversationHumanInputData,
  ConversationThinkingBlockData,
  ConversationThinkingBlockItemData,
  ConversationToolCallData,
  ConversationTurnActivityData,
  ConversationTurnData,
  ConversationTurnEventData,
  SessionConversationMessage,
  SessionThinkingBlock,
} from './records.generated'
