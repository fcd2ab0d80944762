// The command client of the browser preview: the whole DesktopClient surface
// served from an in-memory state seeded from the fixtures. Nothing persists.
import type { DesktopClient } from '../shell-client'
import { CloudSyncUnavailableError } from '../cloud-sync-errors'
import type {
  AppUpdateInfo,
  AppUpdateProgress,
  CloudAuthSession,
  CloudPendingEmailVerification,
  CloudSessionDetailSnapshot,
  CloudSessionListSnapshot,
  CloudSessionRestoreResult,
  CloudSessionToolCallFact,
  CloudSessionTurnFact,
  CloudSyncRunResult,
  CloudSyncStatusSnapshot,
  CodexAccountSummary,
  CodexUsageSnapshot,
  OpenCodeAccountsSnapshot,
  OpenCodeAccountSummary,
  OpenCodeUsageSnapshot,
  OAuthLoginStart,
  ProjectThreadRuntimeEvent,
  Remover,
  RuntimeProcessSignal,
  SessionAnalysisEvent,
  SessionAnalysisState,
  SessionCaptureEvent,
  SessionRow,
  SessionSentimentPrompt,
  SessionSentimentVote,
  SessionToolCallDetail,
  SessionToolsSnapshot,
  StorageStats,
} from '../records'
import type { CloudSyncWorkspacePreferenceInput } from '../records.generated'
import { blankAnalysisState, fixtureAnalysisRecord } from '@/fixtures'
import { CLOUD_VOCABULARY, accountSummary, codexReading, openCodeReading, workspacePreference } from '@/fixtures/full-records'
import { generateConversationMessages, generateSessionDetail, generateThinkingBlocks, generateToolsSnapshot } from '@/fixtures/generators'
import { copy, createPreviewState, readOverride, type PreviewState } from './state'
import { createProjectMethods } from './projects'

const VERIFICATION_CODE = '246810'
const GOOGLE_USER_EMAIL = 'google.user@example.com'
const CODEX_AUTHORIZE_URL =
  'https://auth.openai.com/oauth/authorize?client_id=app_EMoamEEZ73f0CkXaXp7hrann&response_type=code'

const nowIso = () => new Date().toISOString()
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))
const fail = (message: string): never => {
  throw new Error(message)
}
const requireName = (name: unknown) => {
  if (typeof name !== 'string' || !name.trim()) fail('Account name is required.')
  return (name as string).trim()
}
const emailFromName = (name: string) => `${name.trim().toLowerCase().replace(/\s+/g, '.')}@example.com`

export function createBrowserPreviewClient(): DesktopClient {
  const s: PreviewState = createPreviewState()
  const analysisHandlers = new Set<(p: SessionAnalysisEvent) => void>()
  const runtimeHandlers = new Set<(p: RuntimeProcessSignal) => void>()
  const threadHandlers = new Set<(p: ProjectThreadRuntimeEvent) => void>()
  const captureHandlers = new Set<(p: SessionCaptureEvent) => void>()

  // Payloads are built from the preview's open state; each handler gets its own copy.
  const deliver = <P>(handlers: Set<(p: P) => void>, payload: unknown) => {
    for (const h of [...handlers]) h(copy(payload) as P)
  }
  const addHandler = <P>(handlers: Set<(p: P) => void>, h: (p: P) => void): Remover => {
    handlers.add(h)
    return () => {
      handlers.delete(h)
    }
  }

  let cancelSignInWait: (() => void) | null = null

  const rows = (): SessionRow[] => s.sessions.sessions ?? []
  const rowOf = (sessionId: string) => rows().find((r) => r.id === sessionId)
  const rowOrFirst = (sessionId: string) => rowOf(sessionId) ?? rows()[0] ?? { id: sessionId }
  const toolsSnapshotOf = (sessionId: string): SessionToolsSnapshot =>
    readOverride().sessionToolsSnapshots?.[sessionId] ?? generateToolsSnapshot(rowOrFirst(sessionId))
  const rereadOverrideSessions = () => {
    const o = readOverride().sessionBrowserSnapshot
    if (o) s.sessions = copy(o)
  }

  // --- Codex accounts ---
  const codexSaved = (): CodexAccountSummary[] => s.codexAccounts.accounts
  const withUsage = (a: CodexAccountSummary | null): CodexAccountSummary | null => (a ? { ...a, latestUsage: s.usageByAccountId[a.id] ?? null } : null)
  const syncBootstrapWithCurrent = () => {
    const current = withUsage(s.codexAccounts.currentAuth)
    const b = s.bootstrap
    b.activeCodexAccount = current
    b.analysisAccountEmail = current?.email ?? null
    b.analysisAccountName = current?.displayName ?? null
    b.analysisAccountPlanType = current?.planType ?? null
    b.activeCodexUsage = current ? (s.usageByAccountId[current.id] ?? null) : null
    s.dashboard.usageHistory = current ? (s.usageHistoryByAccountId[current.id] ?? null) : null
  }
  const codexSnapshot = () => {
    const snap = copy(s.codexAccounts)
    snap.accounts = snap.accounts.map((a) => withUsage(a)!)
    snap.currentAuth = withUsage(snap.currentAuth)
    return snap
  }
  const makeCurrent = (account: CodexAccountSummary) => {
    s.codexAccounts.currentAuth = copy(account)
    s.codexAccounts.hasCurrentAuth = true
    syncBootstrapWithCurrent()
  }
  syncBootstrapWithCurrent()
  const findCodexForUsage = (id: string): CodexAccountSummary | null =>
    codexSaved().find((a) => a.id === id) ?? (s.codexAccounts.currentAuth?.id === id ? s.codexAccounts.currentAuth : null)

  const refreshCodexUsageFor = (id: string): CodexUsageSnapshot | null => {
    const account = findCodexForUsage(id)
    if (!account) return null
    const now = nowIso()
    if (account.authMode === 'api_key') {
      s.usageByAccountId[id] = codexReading({
        accountKey: id, authMode: 'api_key', status: 'unsupported', fetchedAt: now,
        errorMessage: 'Usage info not available for API key accounts',
      })
      s.usageHistoryByAccountId[id] = { accountKey: id, rangeHours: 24, bucketMinutes: 60, status: 'unsupported', latestSample: null, points: [] }
      return s.usageByAccountId[id]!
    }
    if (s.accountBehaviour.frozenUsage && s.usageByAccountId[id]) {
      s.usageByAccountId[id] = { ...s.usageByAccountId[id]!, fetchedAt: now }
      if (s.codexAccounts.currentAuth?.id === id) syncBootstrapWithCurrent()
      return s.usageByAccountId[id]!
    }
    const prev: Partial<CodexUsageSnapshot> = s.usageByAccountId[id] ?? {}
    const t = Date.now()
    const usage = codexReading({
      accountKey: id,
      authMode: account.authMode ?? 'chat_gpt',
      status: 'available',
      fetchedAt: now,
      planType: account.planType ?? null,
      primaryUsedPercent: Math.min((prev.primaryUsedPercent ?? 55) + 2, 98),
      primaryWindowMinutes: prev.primaryWindowMinutes ?? 180,
      primaryResetsAt: prev.primaryResetsAt ?? new Date(t + 90 * 60_000).toISOString(),
      secondaryUsedPercent: Math.min((prev.secondaryUsedPercent ?? 16) + 1, 60),
      secondaryWindowMinutes: prev.secondaryWindowMinutes ?? 10080,
      secondaryResetsAt: prev.secondaryResetsAt ?? new Date(t + 120 * 3_600_000).toISOString(),
      hasCredits: prev.hasCredits ?? null,
      unlimitedCredits: prev.unlimitedCredits ?? null,
      creditsBalance: prev.creditsBalance ?? null,
    })
    s.usageByAccountId[id] = usage
    let history = s.usageHistoryByAccountId[id]
    if (!history || !history.points?.length) {
      history = {
        accountKey: id, rangeHours: 24, bucketMinutes: 60, status: 'available', latestSample: null,
        points: Array.from({ length: 24 }, (_, i) => ({
          bucketStartAt: new Date(t - (24 - i) * 3_600_000).toISOString(),
          totalTokens: 90000 + 6000 * i,
          sessionCount: 1 + (i % 3),
          sampleCount: 0,
          primaryUsedPercentMax: null,
          secondaryUsedPercentMax: null,
        })),
      }
    }
    const last = history.points[history.points.length - 1]!
    last.sampleCount = (last.sampleCount ?? 0) + 1
    last.primaryUsedPercentMax = usage.primaryUsedPercent
    last.secondaryUsedPercentMax = usage.secondaryUsedPercent
    history.latestSample = usage
    s.usageHistoryByAccountId[id] = history
    if (s.codexAccounts.currentAuth?.id === id) syncBootstrapWithCurrent()
    return usage
  }

  // --- OpenCode accounts ---
  const openCodeSnapshot = (): OpenCodeAccountsSnapshot => {
    const snap = copy(s.openCodeAccounts)
    const attach = (a: OpenCodeAccountSummary | null) => (a ? { ...a, latestUsage: s.openCodeUsageByAccountId[a.id] ?? null } : null)
    snap.accounts = snap.accounts.map((a) => attach(a)!)
    snap.currentAuth = attach(snap.currentAuth)
    return snap
  }
  const refreshOpenCodeUsageFor = (id: string): OpenCodeUsageSnapshot | null => {
    const account = s.openCodeAccounts.accounts.find((a) => a.id === id) ??
      (s.openCodeAccounts.currentAuth?.id === id ? s.openCodeAccounts.currentAuth : null)
    if (!account) return null
    if (s.accountBehaviour.frozenUsage && s.openCodeUsageByAccountId[id]) {
      s.openCodeUsageByAccountId[id] = { ...s.openCodeUsageByAccountId[id]!, fetchedAt: nowIso() }
      return s.openCodeUsageByAccountId[id]!
    }
    const prev: Partial<OpenCodeUsageSnapshot> = s.openCodeUsageByAccountId[id] ?? {}
    const t = Date.now()
    const usage = openCodeReading({
      accountKey: id, status: 'available', authMode: 'api_key', planType: account.planType ?? null, fetchedAt: nowIso(),
      primaryUsedPercent: Math.round(Math.min((prev.primaryUsedPercent ?? 45) + Math.random() * 5, 98)),
      primaryWindowMinutes: prev.primaryWindowMinutes ?? 60,
      primaryResetsAt: prev.primaryResetsAt ?? new Date(t + 3_600_000).toISOString(),
      secondaryUsedPercent: Math.round(Math.min((prev.secondaryUsedPercent ?? 15) + Math.random() * 3, 60)),
      secondaryWindowMinutes: prev.secondaryWindowMinutes ?? 1440,
      secondaryResetsAt: prev.secondaryResetsAt ?? new Date(t + 24 * 3_600_000).toISOString(),
      monthlyUsedPercent: Math.round(Math.min((prev.monthlyUsedPercent ?? 30) + Math.random() * 2, 95)),
      monthlyWindowMinutes: prev.monthlyWindowMinutes ?? 43200,
      monthlyResetsAt: prev.monthlyResetsAt ?? new Date(t + 720 * 3_600_000).toISOString(),
    })
    s.openCodeUsageByAccountId[id] = usage
    return usage
  }

  // --- Cloud ---
  const activeWorkspace = () => s.bootstrap.activeWorkspace
  const refreshPreferences = () => {
    const known = new Map(s.cloudSyncStatus.workspacePreferences.map((p) => [p.workspaceId, p]))
    s.cloudSyncStatus.workspacePreferences = s.workspaces.map((w) => ({
      ...(known.get(w.id) ?? workspacePreference({ workspaceId: w.id, workspaceName: w.name, workspaceKind: w.kind })),
      isActive: w.isActive,
    }))
  }
  const activePreference = () => s.cloudSyncStatus.workspacePreferences.find((p) => p.workspaceId === activeWorkspace().id)
  const refreshDebugIdentity = () => {
    const st = s.cloudSyncStatus
    const personId = s.cloudAuth.session?.person?.id ?? null
    const wid = activeWorkspace().id
    st.debugIdentity = {
      resolvedPersonId: personId,
      resolvedWorkspaceId: wid,
      decisionKey: personId ? `cloud_sync_onboarding_decision:${personId}:${wid}` : null,
      syncEnabledKey: `cloud_sync_enabled:${wid}`,
      hasDecisionForResolvedKey: st.hasLocalSyncDecision,
      localDecisionForResolvedKey: st.localSyncDecision,
    }
  }
  const applySignedIn = (signedIn: boolean) => {
    const st = s.cloudSyncStatus
    st.isSignedIn = signedIn
    st.hasLocalSyncDecision = false
    st.localSyncDecision = null
    if (signedIn) {
      st.syncState = st.syncEnabled ? 'healthy' : 'disabled'
      st.canUpload = !!st.syncEnabled
    } else {
      st.canUpload = false
      st.syncState = st.syncEnabled ? 'signed_out' : 'disabled'
    }
    refreshDebugIdentity()
  }
  const applyToggleRule = () => {
    const st = s.cloudSyncStatus
    const hasSession = !!s.cloudAuth.session
    st.syncState = st.syncEnabled && hasSession ? 'healthy' : st.syncEnabled ? 'signed_out' : 'disabled'
    st.canUpload = !!st.syncEnabled && hasSession && st.workspaceKind === 'personal'
    refreshDebugIdentity()
  }
  const fixtureSession = (email: string, firstName?: string, lastName?: string): CloudAuthSession => {
    const t = Date.now()
    const first = firstName || email.split('@')[0] || 'Developer'
    return {
      person: { id: `person-cloud-${t}`, email, firstName: first, lastName: lastName || 'Cloud', hasImage: false, language: 'en-US' },
      activeWorkspace: { id: `workspace-cloud-${t}`, name: `${first}'s Personal Workspace`, kind: 'PERSONAL', role: 'OWNER', status: 'ACTIVE' },
      syncEnabled: false,
      // As from the native side: the token itself never reaches the page.
      accessToken: null,
      accessTokenExpiresOn: new Date(t + 30 * 60_000).toISOString(),
      refreshTokenExpiresOn: new Date(t + 720 * 3_600_000).toISOString(),
    }
  }
  const requireEmail = (email: unknown) => {
    const e = typeof email === 'string' ? email.trim().toLowerCase() : ''
    if (!e) fail('Email is required.')
    return e
  }
  const cloudAuthCopy = () => copy(s.cloudAuth)
  const signIn = (email: string, first?: string, last?: string) => {
    s.cloudAuth.session = fixtureSession(email, first, last)
    s.cloudAuth.pendingEmailVerification = null
    applySignedIn(true)
    return cloudAuthCopy()
  }
  const signOutState = () => {
    applySignedIn(false)
    return cloudAuthCopy()
  }
  const findManifest = (id: string) =>
    s.cloudSessions.find((m) => m.cloudManifestId === id) ?? fail(`Cloud session manifest not found: ${id}`)
  // As the native side answers a cloud it cannot reach: the structured unavailable error.
  const cloudReachable = () => {
    if (readOverride().cloud?.unavailable) throw new CloudSyncUnavailableError(undefined, 503)
  }
  {
    const given = s.override.cloud ?? {}
    if (given.signedInAs) {
      signIn(given.signedInAs)
      if (typeof given.syncEnabled === 'boolean') {
        refreshPreferences()
        const decision = given.syncEnabled ? 'enabled' : 'disabled'
        Object.assign(activePreference() ?? {}, { syncEnabled: given.syncEnabled, hasLocalSyncDecision: true, localSyncDecision: decision })
        s.cloudAuth.session!.syncEnabled = given.syncEnabled
      }
    }
    if (given.pendingUploads) s.cloudSyncStatus.pendingUploadCount = given.pendingUploads
    if (given.lastError) s.cloudSyncStatus.lastError = given.lastError
  }

  // --- Analysis ---
  const emitLifecycle = (sessionId: string, status: string, turnIndex: number | null) =>
    deliver(analysisHandlers, { signalType: 'lifecycle', sessionId, status, turnIndex, appendedEvent: null, emittedAt: nowIso() } satisfies SessionAnalysisEvent)

  const runAnalysisTurn = (
    sessionId: string, prompt: string, delayMs: number, message: string, itemId: string, usage: [number, number, number],
  ): SessionAnalysisState => {
    let state = s.analysisStates[sessionId]
    if (!state) {
      state = blankAnalysisState(sessionId)
      s.analysisStates[sessionId] = state
    }
    const now = nowIso()
    const n = state.turns.length
    state.status = 'running'
    state.updatedAt = now
    state.lastTurnStartedAt = now
    const nextId = state.turns.reduce((max, t) => Math.max(max, t.id), 0) + 1
    state.turns.push({
      id: nextId, turnIndex: n, promptRole: 'user', promptText: prompt, status: 'running',
      inputTokens: null, cachedInputTokens: null, outputTokens: null, createdAt: now, completedAt: null,
    })
    emitLifecycle(sessionId, 'running', n)
    const running = copy(state)
    setTimeout(() => {
      const st = s.analysisStates[sessionId]!
      const last = st.turns[st.turns.length - 1]
      const lastEventId = st.events[st.events.length - 1]?.id ?? 0
      st.events.push({
        id: lastEventId + 1, turnIndex: last?.turnIndex ?? 0,
        sequence: st.events.filter((e) => e.turnIndex === last?.turnIndex).length,
        eventType: 'item.completed', itemType: null, itemId: null, createdAt: nowIso(),
        payload: { item: { id: itemId, type: 'agent_message', text: message } },
      })
      if (last) {
        last.status = 'completed'
        last.completedAt = nowIso()
        ;[last.inputTokens, last.cachedInputTokens, last.outputTokens] = usage
      }
      st.status = 'completed'
      st.lastTurnCompletedAt = nowIso()
      st.updatedAt = nowIso()
      const record = { ...fixtureAnalysisRecord(sessionId), id: fixtureAnalysisRecord(sessionId).id + Math.floor(Math.random() * 1000), createdAt: nowIso() }
      const recent = (s.dashboard.recentAnalyses ?? []).filter((a) => a.sessionId !== sessionId)
      s.dashboard.recentAnalyses = [record, ...recent].slice(0, 6)
      for (const r of s.dashboard.recentSessions ?? []) if (r.id === sessionId) r.hasAnalysis = true
      emitLifecycle(sessionId, 'completed', n)
    }, delayMs)
    return running
  }

  // A browser check stands in for the watcher: it changes the fixtures' sessions and says so.
  if (typeof window !== 'undefined') {
    window.__QUORVANE_PREVIEW_CAPTURE_EVENT__ = () => {
      rereadOverrideSessions()
      deliver(captureHandlers, { capturedAt: nowIso() } satisfies SessionCaptureEvent)
    }
  }

  const projects = createProjectMethods(s, (p) => deliver(threadHandlers, p))
  // Browser checks that feed a live run at a set rate send its events straight to the listeners.
  if (s.override.projectThreads?.exposeEvents && typeof window !== 'undefined') {
    window.__QUORVANE_PREVIEW_THREAD_EVENT__ = (payload) => deliver(threadHandlers, payload)
  }

  const client: DesktopClient = {
    mode: 'browser',

    getBootstrapState: async () => copy(s.bootstrap),
    getStorageStats: async () => ({
      dataDir: s.bootstrap.dataDir ?? '',
      database: { path: s.bootstrap.databasePath ?? '', sizeBytes: 0, sizeHuman: '0 B' },
    }) satisfies StorageStats,
    listLocalWorkspaces: async () => copy(s.workspaces),
    switchActiveWorkspace: async (workspaceId) => {
      const target = s.workspaces.find((w) => w.id === workspaceId) ?? fail(`Workspace not found: ${workspaceId}`)
      for (const w of s.workspaces) w.isActive = w.id === workspaceId
      s.bootstrap.activeWorkspace = { id: target.id, name: target.name, kind: target.kind, membershipRole: target.membershipRole }
      rereadOverrideSessions()
      return copy(s.bootstrap)
    },
    enableCodexTelemetry: async () => {
      s.dashboard.telemetry = { ...s.dashboard.telemetry!, configEnabled: true, collectorStatus: 'listening' }
      return copy({ ...s.bootstrap, telemetry: s.dashboard.telemetry })
    },
    setAnalysisEventBudgetMb: async (value) => {
      s.bootstrap.analysisEventBudgetMb = Math.min(8192, Math.max(128, Math.round(value)))
      return copy(s.bootstrap)
    },
    setConversationOutputCharCap: async (value) => {
      s.bootstrap.conversationOutputCharCap = Math.min(64000, Math.max(1024, Math.round(value)))
      return copy(s.bootstrap)
    },
    syncCodexCapture: async () => copy(s.syncResult),
    getDashboardSnapshot: async () => copy(s.dashboard),
    getSessionBrowserSnapshot: async (limit) => {
      await sleep(180)
      rereadOverrideSessions()
      if (limit === undefined) return copy(s.sessions)
      // A first page shorter than asked is every session, and keeps the chart, as the native side answers.
      const head = rows().slice(0, limit)
      if (head.length < limit) return copy({ ...s.sessions, sessions: head })
      return copy({ ...s.sessions, sessions: head, tokenUsage: { ...s.sessions.tokenUsage, ranges: {} } })
    },
    getSessionDetailSnapshot: async (sessionId) => {
      await sleep(120)
      const given = readOverride().sessionDetailSnapshots?.[sessionId]
      if (given) return copy(given)
      return copy(s.sessionDetails[sessionId] ?? generateSessionDetail(copy(rowOrFirst(sessionId))))
    },
    getSessionToolsSnapshot: async (sessionId, limit) => {
      const snapshot = copy(toolsSnapshotOf(sessionId))
      return limit === undefined ? snapshot : { ...snapshot, toolCalls: snapshot.toolCalls.slice(0, limit) }
    },
    getSessionToolCallDetail: async (sessionId, callId) => {
      const calls = toolsSnapshotOf(sessionId).toolCalls
      if (!calls.length) return null
      const index = calls.findIndex((c) => c.callId === callId)
      const call = calls[index >= 0 ? index : 0]!
      return copy<SessionToolCallDetail>({
        callId: call.callId, sessionId, turnId: call.turnId, turnNumber: call.turnNumber, timestamp: call.timestamp,
        wrapperTool: call.wrapperTool, rawCommand: call.rawCommand, operationIntent: call.operationIntent,
        intentCategory: call.intentCategory, durationMs: call.durationMs, outputBytes: call.outputBytes, status: call.status,
        arguments: call.argumentsPreview, output: call.outputPreview,
        previousCallId: index > 0 ? calls[index - 1]!.callId : null,
        nextCallId: index >= 0 && index < calls.length - 1 ? calls[index + 1]!.callId : null,
        continuesCallId: call.continuesCallId,
      })
    },
    getSessionThinkingBlocks: async (sessionId) =>
      copy(s.sessionDetails[sessionId]?.thinkingBlocks ?? generateThinkingBlocks(rowOrFirst(sessionId))),
    getSessionConversationMessages: async (sessionId) => copy(generateConversationMessages(rowOrFirst(sessionId))),
    setSessionSentimentVote: async (sessionId, sentiment) => {
      if (sentiment !== 'positive' && sentiment !== 'negative') fail(`Invalid sentiment value: ${sentiment}`)
      const row = rowOf(sessionId) ?? fail(`Session not found: ${sessionId}`)
      const now = nowIso()
      const vote = { sessionId, sentiment, votedAt: row.sentimentVote?.votedAt ?? now, updatedAt: now } satisfies SessionSentimentVote
      row.sentimentVote = vote
      if (s.sessionDetails[sessionId]) s.sessionDetails[sessionId]!.sentimentVote = vote
      delete s.sentimentPromptDismissals[sessionId]
      return copy(vote)
    },
    clearSessionSentimentVote: async (sessionId) => {
      const row = rowOf(sessionId) ?? fail(`Session not found: ${sessionId}`)
      row.sentimentVote = null
      if (s.sessionDetails[sessionId]) s.sessionDetails[sessionId]!.sentimentVote = null
      return null
    },
    listPendingSessionSentimentPrompts: async (limit) => {
      const cutoff = Date.now() - 300_000
      const pending = rows()
        .map((r) => ({ r, detected: (r.updatedAt || r.startedAt || r.importedAt) as string | undefined }))
        .filter(({ r, detected }) => detected && Date.parse(detected) <= cutoff && !r.sentimentVote && !s.sentimentPromptDismissals[r.id])
        .sort((a, b) => Date.parse(a.detected!) - Date.parse(b.detected!) || String(a.r.id).localeCompare(String(b.r.id)))
        .slice(0, Math.max(1, limit ?? 25))
      return pending.map(({ r, detected }): SessionSentimentPrompt => ({ sessionId: r.id, projectName: r.projectName, title: r.title, detectedAt: detected! }))
    },
    dismissSessionSentimentPrompt: async (sessionId, reason) => {
      if (reason !== 'manual' && reason !== 'auto_expired') fail(`Invalid sentiment prompt dismissal reason: ${reason}`)
      s.sentimentPromptDismissals[sessionId] = { dismissedAt: nowIso(), reason }
      return null
    },
    getSessionAnalysisState: async (sessionId) => {
      await sleep(40)
      return copy(s.analysisStates[sessionId] ?? blankAnalysisState(sessionId))
    },
    getSessionAnalysisAgentsFile: async () =>
      [
        '---',
        'name: quorvane-session-analysis-agent',
        'description: A precise Codex analysis agent for one captured session inside the Quorvane isolated workspace.',
        '---',
        '',
        'Always verify. Never guess.',
      ].join('\n'),
    startSessionAnalysis: async (sessionId) =>
      runAnalysisTurn(sessionId, 'Refresh the analysis for this session.', 450, 'Fixture analyzer refreshed the session findings.', `fixture-message-${Date.now()}`, [512, 128, 164]),
    sendSessionAnalysisMessage: async (sessionId, message) =>
      runAnalysisTurn(sessionId, message, 400, 'Fixture follow-up complete.', `fixture-followup-${Date.now()}`, [284, 72, 110]),
    interruptSessionAnalysis: async (sessionId) => {
      const state = s.analysisStates[sessionId] ?? blankAnalysisState(sessionId)
      const now = nowIso()
      const last = state.turns[state.turns.length - 1]
      if (last && last.status === 'running') {
        last.status = 'interrupted'
        last.completedAt = now
      }
      state.status = 'interrupted'
      state.lastTurnCompletedAt = now
      state.updatedAt = now
      emitLifecycle(sessionId, 'interrupted', last ? last.turnIndex : null)
      return copy(state)
    },
    relinkSessionProject: projects.relinkSessionProject,

    ...projects.methods,

    // Codex accounts
    getCodexAccountsSnapshot: async () => codexSnapshot(),
    captureCurrentCodexAccount: async (displayName) => {
      const name = requireName(displayName)
      const current = s.codexAccounts.currentAuth ?? fail('No Codex auth is available to capture.')
      const saved = codexSaved().find((a) => a.id === current.id)
      if (saved) fail(`This Codex account is already saved as "${saved.displayName}".`)
      for (const a of codexSaved()) a.isActive = false
      const id = `fixture-account-${Date.now()}`
      const account = { ...copy(current), id, displayName: name, isActive: true, isManagedMatch: true }
      if (s.usageByAccountId[current.id]) s.usageByAccountId[id] = copy(s.usageByAccountId[current.id]!)
      codexSaved().unshift(account)
      makeCurrent(account)
      return codexSnapshot()
    },
    importCodexAccountFromAuthFile: async (path, displayName) => {
      const name = requireName(displayName)
      if (typeof path !== 'string' || !path.trim()) fail('auth.json path is required.')
      codexSaved().push({
        id: `fixture-import-${Date.now()}`, displayName: name, email: emailFromName(name), planType: 'plus', authMode: 'chat_gpt',
        isActive: false, isManagedMatch: true, createdAt: nowIso(), lastUsedAt: null, latestUsage: null,
      })
      return codexSnapshot()
    },
    switchCodexAccount: async (accountId) => {
      if (s.accountBehaviour.switchDelayMs > 0) await sleep(s.accountBehaviour.switchDelayMs)
      const account = codexSaved().find((a) => a.id === accountId) ?? fail(`Fixture Codex account not found: ${accountId}`)
      for (const a of codexSaved()) a.isActive = a.id === accountId
      account.lastUsedAt = nowIso()
      makeCurrent(account)
      return codexSnapshot()
    },
    deleteCodexAccount: async (accountId) => {
      const wasCurrent = s.codexAccounts.currentAuth?.id === accountId
      const removed = codexSaved().find((a) => a.id === accountId)
      s.codexAccounts.accounts = codexSaved().filter((a) => a.id !== accountId)
      if (wasCurrent && removed) {
        const live = { ...copy(removed), id: 'current-live-auth', isActive: true, isManagedMatch: false }
        if (s.usageByAccountId[accountId]) s.usageByAccountId['current-live-auth'] = copy(s.usageByAccountId[accountId]!)
        if (s.usageHistoryByAccountId[accountId]) s.usageHistoryByAccountId['current-live-auth'] = copy(s.usageHistoryByAccountId[accountId]!)
        makeCurrent(live)
      }
      return codexSnapshot()
    },
    renameCodexAccount: async (accountId, displayName) => {
      const name = requireName(displayName)
      const account = codexSaved().find((a) => a.id === accountId) ?? fail(`Fixture Codex account not found: ${accountId}`)
      account.displayName = name
      if (s.codexAccounts.currentAuth?.id === accountId) {
        s.codexAccounts.currentAuth.displayName = name
        syncBootstrapWithCurrent()
      }
      return codexSnapshot()
    },
    startCodexOAuthLogin: async (displayName) => {
      const name = requireName(displayName)
      const authUrl = `${CODEX_AUTHORIZE_URL}&redirect_uri=${encodeURIComponent('http://localhost:1455/auth/callback')}`
      const start = { authUrl, callbackPort: 1455 } satisfies OAuthLoginStart
      s.pendingOAuthLogin = { ...start, displayName: name }
      return start
    },
    completeCodexOAuthLogin: async () => {
      const pending = s.pendingOAuthLogin ?? fail('No pending OAuth login')
      // As in the shell, the completion takes the pending sign-in before it waits.
      s.pendingOAuthLogin = null
      const waited = await new Promise<boolean>((resolve) => {
        cancelSignInWait = () => resolve(false)
        const after = s.accountBehaviour.signInCompletesAfterMs
        if (after !== null) setTimeout(() => resolve(true), after)
      })
      cancelSignInWait = null
      if (!waited) fail('OAuth login cancelled')
      for (const a of codexSaved()) a.isActive = false
      const t = Date.now()
      const id = `fixture-oauth-${t}`
      const account: CodexAccountSummary = {
        id, displayName: pending.displayName, email: emailFromName(pending.displayName), planType: 'plus', authMode: 'chat_gpt',
        isActive: true, isManagedMatch: true, createdAt: nowIso(), lastUsedAt: nowIso(), latestUsage: null,
      }
      const usage = codexReading({
        accountKey: id, status: 'available', fetchedAt: nowIso(), planType: 'plus',
        primaryUsedPercent: 12, primaryWindowMinutes: 180, primaryResetsAt: new Date(t + 2 * 3_600_000).toISOString(),
        secondaryUsedPercent: 4, secondaryWindowMinutes: 10080, secondaryResetsAt: new Date(t + 144 * 3_600_000).toISOString(),
      })
      s.usageByAccountId[id] = usage
      s.usageHistoryByAccountId[id] = {
        accountKey: id, rangeHours: 24, bucketMinutes: 60, status: 'available', latestSample: usage,
        points: Array.from({ length: 24 }, (_, i) => ({
          bucketStartAt: new Date(t - (24 - i) * 3_600_000).toISOString(),
          totalTokens: 0, sessionCount: 0,
          sampleCount: i === 23 ? 1 : 0,
          primaryUsedPercentMax: i === 23 ? 12 : null,
          secondaryUsedPercentMax: i === 23 ? 4 : null,
        })),
      }
      codexSaved().unshift(account)
      makeCurrent(account)
      s.pendingOAuthLogin = null
      return codexSnapshot()
    },
    cancelCodexOAuthLogin: async () => {
      s.pendingOAuthLogin = null
      cancelSignInWait?.()
      return null
    },
    refreshCodexUsage: async () => {
      const current = s.codexAccounts.currentAuth ?? fail('No active Codex auth is available.')
      return (copy(refreshCodexUsageFor(current.id)) ?? fail(`Fixture Codex account not found: ${current.id}`))
    },
    refreshCodexAccountsUsage: async () => {
      for (const a of codexSaved()) refreshCodexUsageFor(a.id)
      const current = s.codexAccounts.currentAuth
      if (current && !codexSaved().some((a) => a.id === current.id)) refreshCodexUsageFor(current.id)
      return codexSnapshot()
    },

    // OpenCode accounts
    getOpenCodeAccountsSnapshot: async () => openCodeSnapshot(),
    captureCurrentOpenCodeAccount: async (displayName) => {
      const name = requireName(displayName)
      const current = s.openCodeAccounts.currentAuth ?? fail('No OpenCode auth is available to capture.')
      const saved = s.openCodeAccounts.accounts.find((a) => a.id === current.id)
      if (saved) fail(`This OpenCode account is already saved as "${saved.displayName}".`)
      for (const a of s.openCodeAccounts.accounts) a.isActive = false
      const account = { ...copy(current), id: `opencode-account-${Date.now()}`, displayName: name, isActive: true }
      s.openCodeAccounts.accounts.unshift(account)
      s.openCodeAccounts.currentAuth = copy(account)
      return openCodeSnapshot()
    },
    addOpenCodeAccount: async (displayName) => {
      const name = requireName(displayName)
      for (const a of s.openCodeAccounts.accounts) a.isActive = false
      const t = Date.now()
      const id = `opencode-account-${t}`
      const account: OpenCodeAccountSummary = {
        ...accountSummary({ id, displayName: name, email: emailFromName(name), planType: 'go', authMode: 'api_key', isActive: true, isManagedMatch: true, createdAt: nowIso() }),
        latestUsage: null,
      }
      s.openCodeAccounts.accounts.unshift(account)
      s.openCodeAccounts.currentAuth = copy(account)
      s.openCodeAccounts.hasCurrentAuth = true
      s.openCodeUsageByAccountId[id] = openCodeReading({
        accountKey: id, status: 'available', authMode: 'api_key', planType: 'go', fetchedAt: nowIso(),
        primaryUsedPercent: 12, primaryWindowMinutes: 60, primaryResetsAt: new Date(t + 3_600_000).toISOString(),
        secondaryUsedPercent: 5, secondaryWindowMinutes: 1440, secondaryResetsAt: new Date(t + 24 * 3_600_000).toISOString(),
        monthlyUsedPercent: 8, monthlyWindowMinutes: 43200, monthlyResetsAt: new Date(t + 720 * 3_600_000).toISOString(),
      })
      return openCodeSnapshot()
    },
    switchOpenCodeAccount: async (accountId) => {
      const account = s.openCodeAccounts.accounts.find((a) => a.id === accountId) ?? fail(`Fixture OpenCode account not found: ${accountId}`)
      for (const a of s.openCodeAccounts.accounts) a.isActive = a.id === accountId
      account.lastUsedAt = nowIso()
      s.openCodeAccounts.currentAuth = copy(account)
      return openCodeSnapshot()
    },
    deleteOpenCodeAccount: async (accountId) => {
      s.openCodeAccounts.accounts = s.openCodeAccounts.accounts.filter((a) => a.id !== accountId)
      if (s.openCodeAccounts.currentAuth?.id === accountId) {
        s.openCodeAccounts.currentAuth = null
        s.openCodeAccounts.hasCurrentAuth = false
      }
      return openCodeSnapshot()
    },
    renameOpenCodeAccount: async (accountId, displayName) => {
      const name = requireName(displayName)
      const account = s.openCodeAccounts.accounts.find((a) => a.id === accountId) ?? fail(`Fixture OpenCode account not found: ${accountId}`)
      account.displayName = name
      if (s.openCodeAccounts.currentAuth?.id === accountId) s.openCodeAccounts.currentAuth.displayName = name
      return openCodeSnapshot()
    },
    refreshOpenCodeUsage: async () => {
      const current = s.openCodeAccounts.currentAuth ?? fail('No active OpenCode auth is available.')
      return (copy(refreshOpenCodeUsageFor(current.id)) ?? fail(`Fixture OpenCode account not found: ${current.id}`))
    },
    getOpenCodeBridgeStatus: async () => copy(s.bridge),
    setOpenCodeBridgeEnabled: async (enabled) => {
      s.bridge.enabled = enabled === true
      return null
    },
    setOpenCodeBridgePort: async (port) => {
      if (!Number.isInteger(port) || port < 1 || port > 65535) throw `Port ${port} is not a valid bridge port`
      if (s.accountBehaviour.takenPorts.includes(port)) throw `Port ${port} is already in use`
      s.bridge.endpoint = `http://127.0.0.1:${port}/opencode/usage`
      return s.bridge.endpoint
    },
    requestOpenCodeExtensionRefresh: async () => {
      s.bridge.refreshRequested = true
      return null
    },
    refreshOpenCodeAccountsUsage: async () => {
      for (const a of s.openCodeAccounts.accounts) refreshOpenCodeUsageFor(a.id)
      const current = s.openCodeAccounts.currentAuth
      if (current && !s.openCodeAccounts.accounts.some((a) => a.id === current.id)) refreshOpenCodeUsageFor(current.id)
      return openCodeSnapshot()
    },

    // Cloud account
    restoreDesktopCloudAuthSession: async () => cloudAuthCopy(),
    signupDesktopCloudAccount: async (input) => {
      const email = requireEmail(input.email)
      if (!input.password?.trim()) fail('Password is required.')
      if (!input.acceptLegalDocuments) fail('You must accept legal documents to sign up.')
      s.cloudAuth.session = null
      s.cloudAuth.restoreDiagnostics = null
      s.cloudAuth.pendingEmailVerification = { email, requestedAt: nowIso(), verificationCode: VERIFICATION_CODE } satisfies CloudPendingEmailVerification
      return signOutState()
    },
    loginDesktopCloudAccount: async (input) => {
      const email = requireEmail(input.email)
      if (!input.password?.trim()) fail('Password is required.')
      if (s.cloudAuth.pendingEmailVerification?.email === email) {
        fail('code=email_not_confirmed | Please verify your email before signing in.')
      }
      return signIn(email)
    },
    startDesktopCloudGoogleLogin: async () =>
      ({ authUrl: 'https://accounts.google.com/o/oauth2/v2/auth?mock=1', callbackPort: 1456 }) satisfies OAuthLoginStart,
    startDesktopCloudGoogleSignup: async (acceptLegalDocuments) => {
      if (!acceptLegalDocuments) fail('You must accept legal documents before signing up with Google.')
      return { authUrl: 'https://accounts.google.com/o/oauth2/v2/auth?mock=1', callbackPort: 1456 } satisfies OAuthLoginStart
    },
    completeDesktopCloudGoogleLogin: async () =>
      signIn(s.cloudAuth.session?.person?.email ?? GOOGLE_USER_EMAIL, 'Google', 'User'),
    completeDesktopCloudGoogleSignup: async (acceptLegalDocuments) => {
      if (!acceptLegalDocuments) fail('You must accept legal documents before signing up with Google.')
      return signIn(GOOGLE_USER_EMAIL, 'Google', 'User')
    },
    cancelDesktopCloudGoogleLogin: async () => null,
    requestDesktopCloudEmailVerification: async (emailInput) => {
      const email = requireEmail(emailInput)
      s.cloudAuth.session = null
      s.cloudAuth.pendingEmailVerification = { email, requestedAt: nowIso(), verificationCode: VERIFICATION_CODE } satisfies CloudPendingEmailVerification
      return signOutState()
    },
    confirmDesktopCloudEmailVerification: async (input) => {
      const email = requireEmail(input.email)
      if (String(input.code ?? '').trim() !== VERIFICATION_CODE) fail('code=invalid_token | Invalid verification code.')
      return signIn(email)
    },
    logoutDesktopCloudAccount: async () => {
      s.cloudAuth.session = null
      s.cloudAuth.pendingEmailVerification = null
      return signOutState()
    },

    // Cloud sync
    getCloudSyncStatus: async () => {
      cloudReachable()
      refreshPreferences()
      const st = s.cloudSyncStatus
      const ws = activeWorkspace()
      const pref = activePreference()
      st.syncEnabled = pref?.syncEnabled ?? false
      st.hasLocalSyncDecision = pref?.hasLocalSyncDecision ?? false
      st.localSyncDecision = pref?.localSyncDecision ?? null
      st.workspaceId = ws.id
      st.workspaceName = ws.name
      st.workspaceKind = ws.kind
      st.isSignedIn = !!s.cloudAuth.session
      st.canUpload = st.isSignedIn && st.syncEnabled && ws.kind === 'personal'
      st.syncState = !st.syncEnabled ? 'disabled' : !st.isSignedIn ? 'signed_out' : ws.kind !== 'personal' ? 'blocked_workspace_kind' : st.pendingUploadCount > 0 ? 'syncing' : 'healthy'
      refreshDebugIdentity()
      return copy(st)
    },
    setCloudSyncEnabled: async (input) => {
      refreshPreferences()
      const pref = activePreference()
      if (pref) pref.syncEnabled = !!input.enabled
      s.cloudSyncStatus.syncEnabled = !!input.enabled
      applyToggleRule()
      return copy(s.cloudSyncStatus)
    },
    confirmCloudSyncOnboardingDecision: async (enabled) => {
      refreshPreferences()
      const decision = enabled ? 'enabled' : 'disabled'
      const pref = activePreference()
      if (pref) Object.assign(pref, { syncEnabled: enabled, hasLocalSyncDecision: true, localSyncDecision: decision })
      Object.assign(s.cloudSyncStatus, { syncEnabled: enabled, hasLocalSyncDecision: true, localSyncDecision: decision })
      if (s.cloudAuth.session) s.cloudAuth.session.syncEnabled = enabled
      applyToggleRule()
      return copy(s.cloudSyncStatus)
    },
    confirmCloudSyncOnboardingDecisions: async (input) => {
      const message = readOverride().cloudSyncConfirmErrorMessage
      if (typeof message === 'string' && message.trim()) fail(message.trim())
      refreshPreferences()
      const given = (input.preferences ?? []) as CloudSyncWorkspacePreferenceInput[]
      for (const pref of s.cloudSyncStatus.workspacePreferences) {
        if (pref.workspaceKind !== 'personal') continue
        const entry = given.find((g) => g.workspaceId === pref.workspaceId)
        if (entry && typeof entry.enabled === 'boolean') {
          Object.assign(pref, { syncEnabled: entry.enabled, hasLocalSyncDecision: true, localSyncDecision: entry.enabled ? 'enabled' : 'disabled' })
        }
      }
      const pref = activePreference()
      Object.assign(s.cloudSyncStatus, {
        syncEnabled: pref?.syncEnabled ?? false,
        hasLocalSyncDecision: pref?.hasLocalSyncDecision ?? false,
        localSyncDecision: pref?.localSyncDecision ?? null,
      })
      if (s.cloudAuth.session) s.cloudAuth.session.syncEnabled = s.cloudSyncStatus.syncEnabled
      applyToggleRule()
      return copy(s.cloudSyncStatus)
    },
    runCloudSyncOutbox: async () => {
      cloudReachable()
      const st = s.cloudSyncStatus
      st.lastAttemptedSyncAt = nowIso()
      if (!st.syncEnabled) {
        return copy<CloudSyncRunResult>({ scannedManifestCount: rows().length, attemptedUploadCount: 0, completedUploadCount: 0, failedUploadCount: 0, status: st })
      }
      const pending = st.pendingUploadCount
      const completed = st.canUpload ? pending : 0
      const failed = st.canUpload ? 0 : pending
      st.pendingUploadCount = pending - completed
      st.projectedUploadCount += completed
      st.failedUploadCount += failed
      if (completed > 0) st.lastSuccessfulSyncAt = nowIso()
      st.syncState = failed > 0 ? 'degraded' : st.pendingUploadCount > 0 ? 'syncing' : 'healthy'
      return copy<CloudSyncRunResult>({ scannedManifestCount: rows().length, attemptedUploadCount: pending, completedUploadCount: completed, failedUploadCount: failed, status: st })
    },
    getCloudSessionList: async (limit, offset) => {
      cloudReachable()
      const from = offset ?? 0
      const count = Math.max(1, limit ?? 100)
      return copy<CloudSessionListSnapshot>({ sessions: s.cloudSessions.slice(from, from + count), totalCount: s.cloudSessions.length, vocabulary: CLOUD_VOCABULARY })
    },
    getCloudSessionDetail: async (cloudManifestId) => {
      cloudReachable()
      const { turnCount, toolCallCount, ...version } = findManifest(cloudManifestId)
      const turnId = (i: number) => `${version.sessionId}-turn-${i + 1}`
      const turns = Array.from({ length: turnCount }, (_x, i): CloudSessionTurnFact => ({
        turnId: turnId(i), turnIndex: i, role: 'user', startedAt: version.startedAt, completedAt: version.updatedAt,
        inputTokens: 0, outputTokens: 0, reasoningTokens: 0,
      }))
      const toolCalls = Array.from({ length: toolCallCount }, (_x, i): CloudSessionToolCallFact => ({
        turnId: turnId(i % Math.max(1, turnCount)), toolCallId: `${version.sessionId}-call-${i + 1}`, wrapperTool: 'exec_command',
        operationIntent: null, intentCategory: null, status: 'completed', durationMs: 0, outputBytes: 0,
        startedAt: version.startedAt, completedAt: version.updatedAt,
      }))
      return copy<CloudSessionDetailSnapshot>({ ...version, turns, toolCalls, vocabulary: CLOUD_VOCABULARY })
    },
    restoreCloudSessionManifest: async (cloudManifestId) => {
      cloudReachable()
      const m = findManifest(cloudManifestId)
      const now = nowIso()
      s.cloudSyncStatus.lastSuccessfulSyncAt = now
      const restored: CloudSessionRestoreResult = {
        cloudManifestId, sessionId: m.sessionId, sessionVersionSha256: m.sessionVersionSha256,
        localSourcePath: `/tmp/quorvane-browser/restored/${m.sessionId}.jsonl`, restoredAt: now,
      }
      return restored
    },

    // Update and events
    checkForAppUpdate: async () => {
      await sleep(25)
      const offer = s.appUpdate.available
      const checkError = s.override.appUpdate?.checkErrorMessage?.trim()
      if (checkError) fail(checkError)
      if (!offer) return null
      return { version: offer.version, currentVersion: String(s.bootstrap.appVersion), notes: offer.notes, publishedAt: offer.publishedAt } satisfies AppUpdateInfo
    },
    installAppUpdate: async (onProgress?: (p: AppUpdateProgress) => void) => {
      const offer = s.appUpdate.available ?? fail('No update is available.')
      if (offer.installErrorMessage) fail(offer.installErrorMessage)
      const total = 48000
      onProgress?.({ event: 'started', contentLength: total, downloadedBytes: 0 })
      await sleep(25)
      onProgress?.({ event: 'progress', chunkLength: 24000, contentLength: total, downloadedBytes: 24000 })
      await sleep(25)
      onProgress?.({ event: 'progress', chunkLength: 24000, contentLength: total, downloadedBytes: 48000 })
      await sleep(25)
      onProgress?.({ event: 'finished', contentLength: total, downloadedBytes: 48000 })
      s.bootstrap.appVersion = offer.version
      s.appUpdate.available = null
      s.appUpdate.relaunchRequested = true
    },
    listenToSessionAnalysisEvents: async (handler) => addHandler(analysisHandlers, handler),
    listenToRuntimeProcessSignals: async (handler) => {
      const remover = addHandler(runtimeHandlers, handler)
      const live = s.dashboard.liveRuntime
      deliver(runtimeHandlers, { capturedAt: nowIso(), totalRunningSessions: live?.totalRunningSessions ?? 0, groups: live?.groups ?? [] } satisfies RuntimeProcessSignal)
      return remover
    },
    listenToProjectThreadRuntimeEvents: async (handler) => addHandler(threadHandlers, handler),
    listenToSessionCaptureEvents: async (handler) => addHandler(captureHandlers, handler),
    // The preview's data is there at once: no capture pass to wait for.
    listenToSessionCaptureProgress: async () => () => {},
  }
  return client
}
