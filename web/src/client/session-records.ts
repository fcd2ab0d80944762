// Records of the session screens as the page reads them. Members the page does
// not read travel through untouched.
import type { JsonRecord } from '@/client/types'

export type Sentiment = 'positive' | 'negative'

export interface SessionSentimentVote extends JsonRecord {
  sessionId: string
  // The native side stores the text it was given; the page only ever sends the two values.
  sentiment: Sentiment | string
  votedAt: string
  updatedAt: string
}

export interface FilterOption {
  label: string
  value: string
}

export interface SessionBrowserItem extends JsonRecord {
  id: string
  title: string
  cwd: string
  projectName: string
  projectId: string | null
  worktreeId: string | null
  originator: string
  updatedAt: string | null
  startedAt: string | null
  importedAt: string | null
  toolCalls: number
  totalTokens: number
  outputBytes: number
  overallDurationSeconds: number
  modelProvider: string
  planType: string
  sentimentVote: SessionSentimentVote | null
  predictedSentiment: string | null
  predictedSentimentConfidence: number | null
}

export interface TokenUsageProjectSeries extends JsonRecord {
  projectName: string
  totalTokens: number
  values: number[]
}

export interface TokenUsageOriginatorSeries extends JsonRecord {
  originator: string
  totalTokens: number
  values: number[]
}

/** A project's token sum on one day (never 0) and its sessions that day. */
export interface TokenUsageProjectValue extends JsonRecord {
  projectName: string
  tokens: number
  sessionCount: number
}

export interface TokenUsageOriginatorValue extends JsonRecord {
  originator: string
  tokens: number
  sessionCount: number
}

export interface TokenUsageBucket extends JsonRecord {
  dateKey: string
  label: string
  startAt: string
  endAt: string
  totalTokens: number
  sessionCount: number
  projects: TokenUsageProjectValue[]
  originators: TokenUsageOriginatorValue[]
}

export interface TokenUsageRange extends JsonRecord {
  range: string
  aggregation: string
  totalTokens: number
  sessionCount: number
  buckets: TokenUsageBucket[]
  projects: TokenUsageProjectSeries[]
  originators: TokenUsageOriginatorSeries[]
  startDate: string
  endDate: string
}

export interface SessionTokenUsageSnapshot extends JsonRecord {
  defaultRange: string
  supportedRanges: string[]
  supportedGroupModes: string[]
  ranges: Record<string, TokenUsageRange>
}

export interface SessionBrowserSnapshot extends JsonRecord {
  sessions: SessionBrowserItem[]
  repositoryOptions: FilterOption[]
  providerOptions: FilterOption[]
  tokenUsage: SessionTokenUsageSnapshot
}
