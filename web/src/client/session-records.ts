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

export interface TokenUsageSeries extends JsonRecord {
  name: string
  totalTokens: number
  values: number[]
}

export interface TokenUsageBucketEntry extends JsonRecord {
  name: string
  totalTokens: number
  sessionCount?: number
}

export interface TokenUsageBucket extends JsonRecord {
  dateKey: string
  label: string
  startAt: string
  endAt: string
  totalTokens: number
  sessionCount: number
  projects: TokenUsageBucketEntry[]
  originators: TokenUsageBucketEntry[]
}

export interface TokenUsageRange extends JsonRecord {
  range: string
  aggregation: string
  totalTokens: number
  sessionCount: number
  buckets: TokenUsageBucket[]
  projects: TokenUsageSeries[]
  originators: TokenUsageSeries[]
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
