// Records of the session detail screen, as the native side sends them.

import type { SessionSentimentVote } from './session-records'

export type { SessionSentimentVote }

// The conversation's records, generated from the native field tables.
export type {
  ConversationAgentResponseData,
  ConversationHumanInputData,
  ConversationThinkingBlockData,
  ConversationThinkingBlockItemData,
  ConversationToolCallData,
  ConversationTurnActivityData,
  ConversationTurnData,
  ConversationTurnEventData,
} from './records.generated'

export interface SessionDetail {
  id: string
  title: string
  cwd: string
  projectName: string
  projectId: string | null
  worktreeId: string | null
  originator: string
  cliVersion: string
  source: string
  updatedAt: string | null
  startedAt: string | null
  importedAt: string | null
  toolCalls: number
  totalTokens: number
  outputBytes: number
  overallDurationSeconds: number
  modelProvider: string
  planType: string
  totalInputTokens: number
  cachedInputTokens: number
  totalOutputTokens: number
  totalReasoningTokens: number
  contextWindow: number
  /** Largest single request of the session; 0 when no request reported it. */
  peakContextTokens?: number
  /** The same span as overallDurationSeconds, in milliseconds. */
  overallDurationMs?: number
  /** The thread this one came from: spawned by it ("subagent") or forked from it ("fork"). */
  parentRelation?: 'subagent' | 'fork' | null
  parentSessionId?: string | null
  /** The parent's title when the store holds it; null when it is not captured here. */
  parentTitle?: string | null
}

export interface ToolAggregate {
  toolName: string
  calls: number
  outputBytes: number
}

export interface CommandAggregate {
  command: string
  category: string
  callCount: number
  avgDurationMs: number | null
  totalDurationMs: number
  avgOutputBytes: number | null
  totalOutputBytes: number
  totalOutputTokens: number
  avgOutputTokens: number | null
  callsWithOutputTokens: number
  callsWithoutOutputTokens: number
  sampleSignature: string
}

export interface SessionDetailToolCall {
  callId: string
  eventTime: string | null
  toolName: string
  outputBytes: number
  argumentsPreview: string
  outputPreview: string
}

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

export interface MemoryArtifactSummary {
  scope: string
  path: string
  byteCount: number
  lineCount: number
  content: string | null
}

export interface SessionTelemetrySummary {
  firstEventAt: string | null
  lastEventAt: string | null
  totalEvents: number
  logEvents: number
  metricEvents: number
  toolCallCount: number
  totalToolDurationMs: number | null
  mcpCallCount: number
  totalMcpDurationMs: number | null
  approvalCount: number
  turnCount: number
  totalTurnDurationMs: number | null
  models: string[]
  originators: string[]
  sessionSources: string[]
}

export interface SessionTelemetryEvent {
  id: number
  signalType: string
  occurredAt: string
  eventName: string
  eventKind: string | null
  durationMs: number | null
  metricValue: number | null
  metricUnit: string | null
  metricType: string | null
  toolName: string | null
  callId: string | null
  decision: string | null
  decisionSource: string | null
  mcpServer: string | null
  mcpServerOrigin: string | null
  model: string | null
  originator: string | null
  sessionSource: string | null
  success: boolean | null
}

export interface SessionSentimentAnalysis {
  predictedSentiment: string | null
  confidenceScore: number | null
  frustrationFactors: { factorType: string; description: string; turnReferences: string[] }[]
  interruptionMetrics: { totalStops: number; midGenerationStops: number; toolCallRejections: number }
  keyMoments: { turnId: string; momentType: string; description: string }[]
}

export interface AnalysisFinding {
  rule_id: string
  title: string
  category: string
  severity: string
  confidence: string
  target: string
  evidence_summary: string
  recommendation_text: string
}

export interface Recommendation {
  title: string
  category: string
  severity: string
  evidence: string
  fix: string
}

export interface AnalysisRecord {
  id: number
  sessionId: string
  createdAt: string
  summary: string
  recommendations: Recommendation[]
  findings: AnalysisFinding[]
}

export interface SessionDetailSnapshot {
  session: SessionDetail
  sentimentVote: SessionSentimentVote | null
  sentimentAnalysis: SessionSentimentAnalysis | null
  topTools: ToolAggregate[]
  topCommands: CommandAggregate[]
  topCategories: CommandAggregate[]
  noisyToolCalls: SessionDetailToolCall[]
  thinkingBlocks: SessionThinkingBlock[]
  memoryArtifacts: MemoryArtifactSummary[]
  telemetrySummary: SessionTelemetrySummary | null
  telemetryEvents: SessionTelemetryEvent[]
  analyses: AnalysisRecord[]
}

export interface AnalysisSummarySection {
  heading: string
  content: string
}

export interface SessionAnalysisState {
  sessionId: string
  threadId: string | null
  workspacePath: string | null
  repoCopyPath: string | null
  summaryFilePath: string | null
  status: string
  createdAt: string | null
  updatedAt: string | null
  lastTurnStartedAt: string | null
  lastTurnCompletedAt: string | null
  lastError: string | null
  turns: {
    id: number
    turnIndex: number
    promptRole: string
    promptText: string
    status: string
    inputTokens: number | null
    cachedInputTokens: number | null
    outputTokens: number | null
    createdAt: string
    completedAt: string | null
  }[]
  events: {
    id: number
    turnIndex: number
    sequence: number
    eventType: string
    itemType: string | null
    itemId: string | null
    payload: unknown
    createdAt: string
  }[]
  summarySections: AnalysisSummarySection[]
}

/** One stored event of an analysis turn; its payload is the bridge's own JSON. */
export type AnalysisThreadEventRecord = SessionAnalysisState['events'][number]

export interface SessionToolsSummary {
  totalToolCalls: number
  uniqueIntents: number
  mostUsedIntent: string | null
  longestRunningIntent: string | null
}

export interface SessionToolsAggregate {
  key: string
  label: string
  category: string | null
  callCount: number
  totalDurationMs: number
  avgDurationMs: number | null
  totalOutputBytes: number
  avgOutputBytes: number | null
  successCount: number
  errorCount: number
  unknownCount: number
}

export interface SessionToolsToolCall {
  callId: string
  turnId: string | null
  turnNumber: number
  timestamp: string | null
  wrapperTool: string
  rawCommand: string | null
  operationIntent: string | null
  intentCategory: string | null
  durationMs: number | null
  outputBytes: number
  status: string
  argumentsPreview: string
  outputPreview: string
  /** A write_stdin poll: the command whose still-running process it polls (and whose output it continues). */
  continuesCallId?: string | null
}

export interface SessionToolsSnapshot {
  summary: SessionToolsSummary
  wrapperAggregates: SessionToolsAggregate[]
  intentAggregates: SessionToolsAggregate[]
  categoryAggregates: SessionToolsAggregate[]
  toolCalls: SessionToolsToolCall[]
}

export interface SessionToolCallDetail extends Omit<SessionToolsToolCall, 'argumentsPreview' | 'outputPreview'> {
  sessionId: string
  arguments: string
  output: string
  previousCallId: string | null
  nextCallId: string | null
}

export interface ManagedProjectSummary {
  id: string
  displayName: string
  [key: string]: unknown
}

export interface ProjectWorktreeRecord {
  id: string
  projectId: string
  name: string
  branchName: string | null
  isArchived: boolean
  [key: string]: unknown
}
