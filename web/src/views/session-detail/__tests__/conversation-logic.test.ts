import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { ConversationToolCallData, ConversationTurnData } from '@/client/session-detail-records'
import { formatByteSize, storedOutput } from '@/lib/format'
import {
  activityDurationMs,
  commandFromArguments,
  cutText,
  estimateTurnHeight,
  hasLargeOutput,
  splitEditorPreamble,
  turnTokenFigures,
  visibleTurnParts,
} from '../conversation/conversation-logic'
import ToolCallItem from '../conversation/ToolCallItem.vue'

const toolCall = (callId: string, extra: Partial<ConversationToolCallData> = {}): ConversationToolCallData => ({
  callId,
  toolName: 'exec_command',
  startedAt: null,
  completedAt: null,
  durationMs: null,
  arguments: '{}',
  argumentsByteSize: 2,
  output: '',
  outputByteSize: 0,
  commandCategory: null,
  extractedCommand: null,
  operationIntent: null,
  intentCategory: null,
  ...extra,
}) as ConversationToolCallData

function turn(extra: Partial<ConversationTurnData> = {}): ConversationTurnData {
  return {
    turnId: 't1',
    turnIndex: 1,
    startedAt: null,
    completedAt: null,
    humanInput: { label: 'Turn 1', timestamp: null, sessionContextTexts: [], userInputTexts: ['hi'], inputTokens: 0, cachedInputTokens: 0 },
    thinkingBlock: null,
    activityItems: [],
    toolCalls: [],
    turnEvents: [],
    agentResponse: { label: 'Response', timestamp: null, outputTexts: ['done'], outputTokens: 0 },
    ...extra,
  } as ConversationTurnData
}

describe('conversation turn', () => {
  it('reads the command from the arguments JSON', () => {
    expect(
      [
        '{"cmd":" npm ","args":["run"," ","build"]}',
        '{"cmd":"git status","args":["-s"]}',
        '{"cmd":"ls"}',
        '{"cmd":""}',
        '{"cmd":5}',
        'not json',
      ].map(commandFromArguments),
    ).toEqual(['npm run build', 'git status', 'ls', null, null, null])
  })

  it('cuts long texts with a marker and offers the full output above 10 KiB', () => {
    expect(cutText('a'.repeat(501), 500)).toBe(`${'a'.repeat(500)}\n... [truncated]`)
    expect(cutText('a'.repeat(500), 500)).toBe('a'.repeat(500))
    expect([10240, 10241].map((n) => hasLargeOutput(toolCall('c', { outputByteSize: n })))).toEqual([false, true])
  })

  it('keeps only activity it can show and counts every call in the duration', () => {
    const t = turn({
      toolCalls: [toolCall('c1', { durationMs: 0 }), toolCall('c2', { durationMs: 1500 }), toolCall('c3')],
      activityItems: [
        { itemType: 'tool_call', timestamp: null, assistantOutputText: null, toolCallId: 'c1', sequence: 0 },
        { itemType: 'tool_call', timestamp: null, assistantOutputText: null, toolCallId: 'elsewhere', sequence: 1 },
        { itemType: 'assistant_output', timestamp: null, assistantOutputText: '  ', sequence: 2, toolCallId: null },
      ],
      humanInput: { label: 'Turn 1', timestamp: null, sessionContextTexts: [' '], userInputTexts: ['  '], inputTokens: 0, cachedInputTokens: 0 },
    })
    const parts = visibleTurnParts(t)
    expect([parts.activity.length, parts.promptTexts.length, parts.contextTexts.length]).toEqual([1, 0, 0])
    expect(activityDurationMs(t)).toBe(1500)
  })

  it('guesses row heights from the texts and what is open', () => {
    const none = { events: new Set<string>(), thinking: new Set<string>(), activity: new Set<string>(), toolCalls: new Set<string>() }
    // 56 + (126 + 62 + min(300, max(44, 20) + 18) + 24) + (148 + 62 + min(300, 44 + 18))
    expect(estimateTurnHeight(turn(), none)).toBe(602)
    expect(estimateTurnHeight(undefined, none)).toBe(120)
    const withCalls = turn({
      toolCalls: [toolCall('c1')],
      activityItems: [{ itemType: 'tool_call', timestamp: null, assistantOutputText: null, toolCallId: 'c1', sequence: 0 }],
    })
    const open = { ...none, activity: new Set(['t1']), toolCalls: new Set(['c1']) }
    expect(estimateTurnHeight(withCalls, open) - estimateTurnHeight(withCalls, none)).toBe(310)
  })

  const measuredTurn = (tokensFromTelemetry: boolean | undefined) =>
    turn({
      humanInput: { label: 'Turn 1', timestamp: null, sessionContextTexts: [], userInputTexts: ['hi'], inputTokens: 12500, cachedInputTokens: 2048 },
      agentResponse: { label: 'Response', timestamp: null, outputTexts: ['done'], outputTokens: 310 },
      thinkingBlock: { durationMs: 0, reasoningTokens: 64, blocks: [{ sequence: 0, eventTime: null, content: 'thinking' }] },
      ...(tokensFromTelemetry === undefined ? {} : { tokensFromTelemetry }),
    })

  it.each([
    ['served by telemetry', true, { input: '12,500', inputLine: '12,500 input tokens (2,048 cached)', outputLine: '310 output tokens', reasoning: 64 }],
    ['from a rebuild that does not say', undefined, { input: '12,500', inputLine: '12,500 input tokens (2,048 cached)', outputLine: '310 output tokens', reasoning: 64 }],
    ['served by no telemetry row', false, { input: '—', inputLine: '— input tokens (— cached)', outputLine: '— output tokens', reasoning: null }],
  ])('a turn %s shows its token figures as %j', (_label, fromTelemetry, figures) => {
    expect(turnTokenFigures(measuredTurn(fromTelemetry))).toEqual(figures)
  })

  it('the Thinking section shows no duration, and no token figure for a turn without telemetry', async () => {
    const { mount } = await import('@vue/test-utils')
    const { default: SessionTurnBlock } = await import('../conversation/SessionTurnBlock.vue')
    const summary = (fromTelemetry: boolean) => {
      const w = mount(SessionTurnBlock, {
        props: {
          turn: measuredTurn(fromTelemetry), isContextExpanded: false, isEventsExpanded: false, isThinkingExpanded: false,
          isActivityExpanded: false, expandedToolCalls: new Set<string>(), isReloadingSession: false,
        },
      })
      return w.find('details[data-section="Thinking"] summary').text()
    }
    expect(summary(true)).toMatch(/Thinking\s*1\s*64 tokens$/)
    expect(summary(false)).toMatch(/Thinking\s*1$/)
  })

  it('formats sizes of the conversation', () => {
    expect([1000, 2048, 3 * 1048576].map(formatByteSize)).toEqual(['1000 B', '2.0 KB', '3.00 MB'])
  })
})

describe('what a turn and a tool call show', () => {
  it.each([
    ['fix the test', { request: 'fix the test', context: null }],
    [
      '# Context from my IDE setup:\n\n## Open tabs:\n- a.ts: src/a.ts\n\n## My request for Codex:\nfix the test\n',
      { request: 'fix the test', context: '# Context from my IDE setup:\n\n## Open tabs:\n- a.ts: src/a.ts' },
    ],
    ['# Context from my IDE setup:\n## Open tabs:\n- a.ts', { request: '', context: '# Context from my IDE setup:\n## Open tabs:\n- a.ts' }],
  ])('an editor preamble is folded after the request: %j', (text, parts) => {
    expect(splitEditorPreamble(text)).toEqual(parts)
  })

  it('says how much of an output the store kept, and nothing for one kept whole', () => {
    const cut = storedOutput(`${'x'.repeat(4096)}...[truncated]`, 15_667)
    expect(cut).toMatchObject({ cut: true, keptBytes: 4096 })
    expect(cut.note).toBe('Stored: the first 4.0 KB of 15.3 KB this call produced.')
    expect(storedOutput('whole', 5)).toEqual({ cut: false, keptBytes: 5, note: null })
    // Characters beyond ASCII count in bytes, as the call's size does.
    expect(storedOutput('é'.repeat(10), 20).cut).toBe(false)
  })
})

describe("a tool call's labels", () => {
  const labels = (extra: Partial<ConversationToolCallData>) =>
    mount(ToolCallItem, { props: { toolCall: toolCall('c1', extra), expanded: false } }).find('button').text()
  it.each([
    // The native side's labels are shown as sent, even where the command line reads otherwise.
    [{ rawCommand: 'cat a | grep b', operationIntent: 'npm test', intentCategory: 'execute', commandShape: 'chained' }, ['npm test', 'execute', 'chained']],
    [{ rawCommand: 'ls', operationIntent: 'ls', intentCategory: 'discover', commandShape: 'simple' }, ['ls', 'discover']],
    // A record without an intent shows the extracted command, else the tool's name.
    [{ toolName: 'update_plan', extractedCommand: 'update_plan', intentCategory: 'orchestrate' }, ['update_plan', 'orchestrate']],
    [{ toolName: 'mcp__x', arguments: '{"cmd":"git push"}' }, ['mcp__x']],
  ])('%j shows %j', (extra, shown) => {
    const texts = labels(extra)
    for (const t of shown) expect(texts).toContain(t)
    for (const t of ['read', 'piped', 'git push', 'external-act', 'simple']) expect(texts).not.toContain(t)
  })
})
