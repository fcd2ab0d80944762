// The conversation records of the session detail screen, as the native side sends them; the
// detail's other records are generated from their field tables (records.generated.ts).

export interface SessionThinkingBlock {
  id: number | string
  turnId: string | null
  sequence: number
  eventTime: string | null
  content: string
  contentLength: number
}

export interface SessionConversationMessage {
  id: number
  turnId: string | null
  sequence: number
  eventTime: string | null
  role: string
  contentType: string
  content: string
  contentLength: number
  isTruncated: boolean
}

export interface ConversationToolCallData {
  callId: string
  toolName: string
  startedAt: string | null
  completedAt: string | null
  durationMs: number | null
  arguments: string
  argumentsByteSize: number
  output: string
  outputByteSize: number
  commandCategory: string | null
  extractedCommand: string | null
  operationIntent: string | null
  intentCategory: string | null
  /** As the tools tab shows it: the command line (a search's query), the status, the command a poll continues. */
  rawCommand?: string | null
  /** The shape of its shell command: simple, piped, chained or subshell; none for other tools. */
  commandShape?: string | null
  status?: string
  continuesCallId?: string | null
}

export interface ConversationTurnActivityData {
  itemType: 'assistant_output' | 'tool_call' | string
  timestamp: string | null
  assistantOutputText: string | null
  toolCallId: string | null
  sequence: number
}

export interface ConversationTurnEventData {
  eventType: string
  timestamp: string | null
  title: string
  details: string | null
  fromModel: string | null
  toModel: string | null
  reason: string | null
  message: string | null
}

export interface ConversationTurnData {
  turnId: string
  turnIndex: number
  startedAt: string | null
  completedAt: string | null
  humanInput: {
    label: string
    timestamp: string | null
    sessionContextTexts: string[]
    userInputTexts: string[]
    inputTokens: number
    cachedInputTokens: number
  }
  thinkingBlock: {
    durationMs: number
    reasoningTokens: number
    blocks: { sequence: number; eventTime: string | null; content: string }[]
  } | null
  activityItems: ConversationTurnActivityData[]
  toolCalls: ConversationToolCallData[]
  turnEvents: ConversationTurnEventData[]
  agentResponse: { label: string; timestamp: string | null; outputTexts: string[]; outputTokens: number }
  /** False when no telemetry row served the turn: its token counts are not measured. */
  tokensFromTelemetry?: boolean
}
