// A long captured session built in the shape the native side answers with:
// 2,000 turns carrying 5,000 tool calls, a few 200 KB outputs, reasoning,
// events and blank turns; with its detail, tools snapshot and conversation,
// handed to the page through the browser-preview fixture override.

export const LARGE_SESSION_ID = 'session-large'
export const LARGE_TURNS = 2000
export const LARGE_CALLS = 5000
export const BIG_OUTPUT_BYTES = 200 * 1024
/** Turns whose first call carries a 200 KB output. */
export const BIG_OUTPUT_TURNS = [3, 777, 1999]
/** A turn whose prompt and response were not captured (the re-import case). */
export const BLANK_TURN = 5

const START = Date.parse('2026-04-03T08:00:00.000Z')
const iso = (ms) => new Date(START + ms).toISOString()
const COMMANDS = ['rg -n "TODO" src', 'git status', 'npm test', 'cat package.json', 'bash -lc "make && make test"', 'ls -la', 'git diff', 'sed -n 1,80p src/app.ts']

function bigOutput(turn) {
  const line = `turn ${turn} build log line: compiling module with a long path and a longer message that keeps going\n`
  return line.repeat(Math.ceil(BIG_OUTPUT_BYTES / line.length)).slice(0, BIG_OUTPUT_BYTES)
}

export function buildLargeSession() {
  const turns = []
  const toolRows = []
  let call = 0
  for (let t = 0; t < LARGE_TURNS; t++) {
    const turnId = `${LARGE_SESSION_ID}-turn-${t + 1}`
    const count = t < LARGE_CALLS - 2 * LARGE_TURNS ? 3 : 2 // 1,000 turns with three calls, 1,000 with two
    const calls = []
    for (let k = 0; k < count; k++, call++) {
      const cmd = COMMANDS[call % COMMANDS.length]
      const big = k === 0 && BIG_OUTPUT_TURNS.includes(t)
      const output = big ? bigOutput(t) : `ok ${call}\n${'x'.repeat(call % 300)}`
      const at = iso(t * 60_000 + k * 5_000)
      calls.push({
        callId: `call-${call}`,
        toolName: 'exec_command',
        startedAt: at,
        completedAt: iso(t * 60_000 + k * 5_000 + 1200),
        durationMs: (call % 7) * 400,
        arguments: JSON.stringify({ cmd, workdir: '/home/dev/code/quorvane' }),
        argumentsByteSize: 60,
        output,
        outputByteSize: output.length,
        commandCategory: null,
        extractedCommand: cmd.split(' ')[0],
        operationIntent: null,
        intentCategory: null,
      })
      toolRows.push({
        callId: `call-${call}`,
        turnId,
        turnNumber: t + 1,
        timestamp: at,
        wrapperTool: 'exec_command',
        rawCommand: cmd,
        operationIntent: cmd.split(' ').slice(0, cmd.startsWith('git') ? 2 : 1).join(' '),
        intentCategory: ['discover', 'read', 'execute', 'read', 'execute', 'discover', 'read', 'read'][call % COMMANDS.length],
        durationMs: (call % 7) * 400,
        outputBytes: output.length,
        status: call % 11 === 0 ? 'error' : 'success',
        argumentsPreview: JSON.stringify({ cmd }).slice(0, 180),
        outputPreview: output.trim().slice(0, 260),
      })
    }
    const blank = t === BLANK_TURN
    turns.push({
      turnId,
      turnIndex: t + 1,
      startedAt: iso(t * 60_000),
      completedAt: iso(t * 60_000 + 50_000),
      humanInput: {
        label: `Turn ${t + 1}`,
        timestamp: iso(t * 60_000),
        sessionContextTexts: t === 0 ? ['<environment_context>cwd: /home/dev/code/quorvane</environment_context>'] : [],
        userInputTexts: blank ? ['   '] : [`Step ${t + 1}: fix the next failing check and explain the change.${t % 9 === 0 ? ' '.repeat(1) + 'More detail. '.repeat(40) : ''}`],
        inputTokens: 12_000 + t,
        cachedInputTokens: 8_000,
      },
      thinkingBlock:
        t % 4 === 0
          ? { durationMs: 0, reasoningTokens: 300 + t, blocks: [{ sequence: t, eventTime: iso(t * 60_000 + 1000), content: `Reasoning for turn ${t + 1}: read the first error only.` }] }
          : t % 4 === 1
            ? { durationMs: 0, reasoningTokens: 42, blocks: [] }
            : null,
      activityItems: [
        { itemType: 'assistant_output', timestamp: iso(t * 60_000 + 2000), assistantOutputText: `Looking at step ${t + 1}.`, toolCallId: null, sequence: 0 },
        ...calls.map((c, i) => ({ itemType: 'tool_call', timestamp: c.startedAt, assistantOutputText: null, toolCallId: c.callId, sequence: i + 1 })),
      ],
      toolCalls: calls,
      turnEvents:
        t % 50 === 7
          ? [{ eventType: 'turn_aborted', timestamp: iso(t * 60_000 + 40_000), title: 'Turn Interrupted', details: 'The user stopped the turn.', fromModel: null, toModel: null, reason: 'interrupted', message: null }]
          : [],
      agentResponse: { label: 'Response', timestamp: iso(t * 60_000 + 50_000), outputTexts: blank ? [] : [`Done with step ${t + 1}.`], outputTokens: 800 + (t % 100) },
    })
  }

  const byIntent = new Map()
  for (const r of toolRows) {
    const a = byIntent.get(r.operationIntent) ?? { key: r.operationIntent, label: r.operationIntent, category: r.intentCategory, callCount: 0, totalDurationMs: 0, avgDurationMs: 0, totalOutputBytes: 0, avgOutputBytes: 0, successCount: 0, errorCount: 0, unknownCount: 0 }
    a.callCount++
    a.totalDurationMs += r.durationMs
    a.totalOutputBytes += r.outputBytes
    a[`${r.status}Count`]++
    byIntent.set(r.operationIntent, a)
  }
  const intentAggregates = [...byIntent.values()].sort((a, b) => b.callCount - a.callCount || b.totalOutputBytes - a.totalOutputBytes)
  const toolsSnapshot = {
    summary: { totalToolCalls: toolRows.length, uniqueIntents: intentAggregates.length, mostUsedIntent: intentAggregates[0].label, longestRunningIntent: intentAggregates[0].label },
    wrapperAggregates: [],
    intentAggregates,
    categoryAggregates: [],
    toolCalls: toolRows,
  }
  const totalOutput = toolRows.reduce((s, r) => s + r.outputBytes, 0)
  const aggregate = (command, category, n) => ({
    command, category, callCount: n, avgDurationMs: 1200, totalDurationMs: 1200 * n, avgOutputBytes: 900, totalOutputBytes: 900 * n,
    totalOutputTokens: 40 * n, avgOutputTokens: 40, callsWithOutputTokens: n, callsWithoutOutputTokens: 0, sampleSignature: command,
  })
  const detail = {
    session: {
      id: LARGE_SESSION_ID, title: 'A long refactoring session', cwd: '/home/dev/code/quorvane', projectName: 'quorvane', projectId: null, worktreeId: null,
      originator: 'codex_cli_rs', cliVersion: '0.177.3', source: 'cli', updatedAt: iso(LARGE_TURNS * 60_000), startedAt: iso(0), importedAt: iso(LARGE_TURNS * 60_000 + 60_000),
      toolCalls: LARGE_CALLS, totalTokens: 31_000_000, outputBytes: totalOutput, overallDurationSeconds: LARGE_TURNS * 60, modelProvider: 'openai', planType: 'pro',
      totalInputTokens: 26_000_000, cachedInputTokens: 17_000_000, totalOutputTokens: 3_900_000, totalReasoningTokens: 1_100_000, contextWindow: 272_000, peakContextTokens: 201_000,
    },
    sentimentVote: null,
    sentimentAnalysis: { predictedSentiment: 'neutral', confidenceScore: 0.45, frustrationFactors: [], interruptionMetrics: { totalStops: 40, midGenerationStops: 40, toolCallRejections: 0 }, keyMoments: [] },
    topTools: [{ toolName: 'exec_command', calls: LARGE_CALLS, outputBytes: totalOutput }],
    topCommands: intentAggregates.slice(0, 12).map((a) => aggregate(a.label, a.category, a.callCount)),
    topCategories: ['read', 'execute', 'discover'].map((c, i) => aggregate(c, c, 2000 - i * 500)),
    noisyToolCalls: [],
    thinkingBlocks: [],
    memoryArtifacts: [],
    telemetrySummary: null,
    telemetryEvents: [],
    analyses: [],
  }
  return { detail, toolsSnapshot, conversation: turns }
}

/** The override member set for one or more sessions built above. */
export function overrideFor(entries) {
  const out = { sessionDetailSnapshots: {}, sessionToolsSnapshots: {}, sessionConversations: {} }
  for (const [id, { detail, toolsSnapshot, conversation }] of Object.entries(entries)) {
    if (detail) out.sessionDetailSnapshots[id] = detail
    if (toolsSnapshot) out.sessionToolsSnapshots[id] = toolsSnapshot
    if (conversation) out.sessionConversations[id] = conversation
  }
  return out
}
