// Records of the session screens as the page reads them, member by member.

export type Sentiment = 'positive' | 'negative'

export interface SessionSentimentVote {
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

export interface SessionBrowserItem {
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
  /** The same span as overallDurationSeconds, in milliseconds. */
  overallDurationMs?: number
}

export interface TokenUsageProjectSeries {
  projectName: string
  totalTokens: number
  values: number[]
}

export interface TokenUsageOriginatorSeries {
  originator: string
  totalTokens: number
  values: number[]
}

/** A project's token sum on one day (never 0) and its sessions that day. */
export interface TokenUsageProjectValue {
  projectName: string
  tokens: number
  sessionCount: number
}

export interface TokenUsageOriginatorValue {
  originator: string
  tokens: number
  sessionCount: number
}

export interface TokenUsageBucket {
  dateKey: string
  label: string
  startAt: string
  endAt: string
  totalTokens: number
  sessionCount: number
  projects: TokenUsageProjectValue[]
  originators: TokenUsageOriginatorValue[]
}

export interface TokenUsageRange {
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

export interface SessionTokenUsageSnapshot {
  defaultRange: string
  supportedRanges: string[]
  supportedGroupModes: string[]
  ranges: Record<string, TokenUsageRange>
}

export interface SessionBrowserSnapshot {
  sessions: SessionBrowserItem[]
  repositoryOptions: FilterOption[]
  providerOptions: FilterOption[]
  tokenUsage: SessionTokenUsageSnapshot
}
