// What one turn of the conversation shows, and how tall it is guessed to be
// before it is drawn (the virtual list measures it afterwards).
import type { ConversationToolCallData, ConversationTurnData } from '@/client/session-detail-records'
import { formatCount } from '@/lib/format'

const notBlank = (text: string | null | undefined): text is string => !!text && text.trim().length > 0

const EDITOR_PREAMBLES = ['# context from my ide setup:', '# files mentioned by the user:']
const REQUEST_HEADING = '## my request for codex:'

/**
 * An editor (the VS Code extension of Codex 0.40) puts its own context (open tabs, the active
 * file) before what the user typed, under "## My request for Codex:". The request comes first;
 * the context is kept, to be shown folded.
 */
export function splitEditorPreamble(text: string): { request: string; context: string | null } {
  const lowered = text.trimStart().toLowerCase()
  if (!EDITOR_PREAMBLES.some((p) => lowered.startsWith(p))) return { request: text, context: null }
  const at = text.toLowerCase().indexOf(REQUEST_HEADING)
  if (at < 0) return { request: '', context: text.trim() }
  return { request: text.slice(at + REQUEST_HEADING.length).trim(), context: text.slice(0, at).trim() }
}

/** A turn Codex ran to compact the conversation: it has no prompt of its own. */
export function isCompactionTurn(turn: ConversationTurnData): boolean {
  return turn.turnEvents.some((e) => e.eventType === 'compacted')
}

export function visibleTurnParts(turn: ConversationTurnData) {
  const callIds = new Set(turn.toolCalls.map((c) => c.callId))
  return {
    contextTexts: turn.humanInput.sessionContextTexts.filter(notBlank),
    promptTexts: turn.humanInput.userInputTexts.filter(notBlank),
    outputTexts: turn.agentResponse.outputTexts.filter(notBlank),
    events: turn.turnEvents.filter((e) => notBlank(e.title)),
    thinkingBlocks: (turn.thinkingBlock?.blocks ?? []).filter((b) => notBlank(b.content)),
    activity: turn.activityItems.filter((item) =>
      item.itemType === 'assistant_output'
        ? notBlank(item.assistantOutputText)
        : item.itemType === 'tool_call' && !!item.toolCallId && callIds.has(item.toolCallId),
    ),
  }
}

/**
 * A turn's token figures as shown. Per-turn counts come only from telemetry rows, so a turn that
 * none served shows "—" where its zeros would read as measured, and its thinking no figure at all.
 */
export function turnTokenFigures(turn: ConversationTurnData) {
  const measured = turn.tokensFromTelemetry !== false
  const figure = (n: number) => (measured ? formatCount(n) : '\u2014')
  const { inputTokens, cachedInputTokens } = turn.humanInput
  const cached = cachedInputTokens > 0 ? ` (${figure(cachedInputTokens)} cached)` : ''
  const reasoning = turn.thinkingBlock?.reasoningTokens ?? 0
  return {
    input: figure(inputTokens),
    inputLine: `${figure(inputTokens)} input tokens${cached}`,
    outputLine: `${figure(turn.agentResponse.outputTokens)} output tokens`,
    reasoning: measured ? reasoning : null,
  }
}

/** The time the turn's calls took; a poll's time is part of the command it continues, so it counts once. */
export function activityDurationMs(turn: ConversationTurnData): number {
  return turn.toolCalls.reduce((sum, c) => sum + (c.continuesCallId ? 0 : (c.durationMs ?? 0)), 0)
}

/** The command a shell tool call ran, read from its arguments JSON; null when there is none. */
export function commandFromArguments(argumentsText: string): string | null {
  let parsed: unknown
  try {
    parsed = JSON.parse(argumentsText)
  } catch {
    return null
  }
  if (!parsed || typeof parsed !== 'object') return null
  const record = parsed as Record<string, unknown>
  const cmd = typeof record.cmd === 'string' ? record.cmd.trim() : ''
  if (!cmd) return null
  const args = Array.isArray(record.args) ? record.args.map((a) => String(a).trim()).filter(Boolean) : []
  if (cmd.includes(' ') || args.length === 0) return cmd
  return `${cmd} ${args.join(' ')}`
}

export function cutText(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}\n... [truncated]` : text
}

export const LARGE_OUTPUT_BYTES = 10240

export function hasLargeOutput(call: ConversationToolCallData): boolean {
  return (call.outputByteSize ?? 0) > LARGE_OUTPUT_BYTES
}

const lines = (chars: number) => (chars <= 0 ? 0 : Math.ceil(chars / 84))

function textBlockHeight(texts: string[]): number {
  const chars = texts.reduce((sum, t) => sum + t.length, 0)
  return 62 + Math.min(300, Math.max(44, lines(chars) * 20) + 18 * texts.length)
}

export interface ExpansionSets {
  events: ReadonlySet<string>
  thinking: ReadonlySet<string>
  activity: ReadonlySet<string>
  toolCalls: ReadonlySet<string>
}

export function estimateTurnHeight(turn: ConversationTurnData | undefined, open: ExpansionSets): number {
  if (!turn) return 120
  const prompts = turn.humanInput.userInputTexts.filter(notBlank)
  let human = 126 + (prompts.length ? textBlockHeight(prompts) : 118)
  if (turn.humanInput.sessionContextTexts.length === 0) human += 24
  const outputs = turn.agentResponse.outputTexts.filter(notBlank)
  const response = 148 + (outputs.length ? textBlockHeight(outputs) : 118)
  let height = 56 + human + response
  if (turn.turnEvents.length) {
    height += 44
    if (open.events.has(turn.turnId)) height += Math.max(80, 96 * turn.turnEvents.length)
  }
  if (turn.thinkingBlock) {
    height += 44
    if (open.thinking.has(turn.turnId)) height += Math.max(80, 96 * turn.thinkingBlock.blocks.length)
  }
  if (turn.activityItems.length) {
    height += 44
    if (open.activity.has(turn.turnId)) {
      for (const item of turn.activityItems) {
        if (item.itemType === 'assistant_output') height += 110
        else if (item.itemType === 'tool_call' && item.toolCallId) {
          height += 60
          if (open.toolCalls.has(item.toolCallId)) height += 250
        }
      }
    }
  }
  return height
}

export function toggled(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set)
  if (next.has(id)) next.delete(id)
  else next.add(id)
  return next
}
