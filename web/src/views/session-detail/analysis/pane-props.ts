import type { SessionAnalysisState } from '@/client/records'

/** What the analysis tab and its pane are given by the detail route. */
export interface AnalysisPaneProps {
  sessionId: string
  analysisState: SessionAnalysisState | null
  agentsFileContent: string
  isLoading: boolean
  canAnalyze: boolean
  /** Why analysis cannot run, shown on the buttons it disables. */
  unavailableReason?: string
  errorMessage: string
}
