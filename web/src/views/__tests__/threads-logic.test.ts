import { describe, expect, it } from 'vitest'
import type { ProjectThreadTimelineRow } from '@/client/records'
import { approvalChoices, rowBody, rowCommand, rowKindLine, threadCountText, threadTitle } from '@/views/threads/timeline-logic'

const row = (kind: string, patch: Partial<ProjectThreadTimelineRow> = {}): ProjectThreadTimelineRow => ({
  id: 'r', sourceType: 'item', turnIndex: null, sequence: 0, kind, title: kind, subtitle: null, text: null, payload: {}, createdAt: 't', ...patch,
})

describe('timeline rows', () => {
  it.each([
    ['command output, preformatted', row('commandExecution', { text: 't', payload: { aggregatedOutput: 'out' } }), { text: 'out', style: 'output' }],
    ['a command without output falls back to the text', row('commandExecution', { text: 't', payload: { aggregatedOutput: 3 } }), { text: 't', style: 'plain' }],
    ['an agent message prefers the payload text', row('agent_message', { text: 't', payload: { text: 'p' } }), { text: 'p', style: 'plain' }],
    ['an agent message without one shows its text', row('agentMessage', { text: 't', payload: { raw: 'x' } }), { text: 't', style: 'plain' }],
    ['a reasoning summary joined by lines, muted', row('reasoning', { text: 't', payload: { summary: ['a', 'b'] } }), { text: 'a\nb', style: 'muted' }],
    ['reasoning without a summary list shows its text', row('reasoning', { text: 't', payload: { summary: 'a' } }), { text: 't', style: 'muted' }],
    ['any other row with a text', row('turn/completed', { text: 't' }), { text: 't', style: 'plain' }],
    ['a row without text shows no body', row('turn/completed', { payload: null }), null],
  ])('%s', (_, r, body) => {
    expect(rowBody(r)).toEqual(body)
  })

  it('names turns from 1 and shows a command only for command executions', () => {
    expect([rowKindLine(row('agentMessage', { turnIndex: 0 })), rowKindLine(row('thread.forked'))]).toEqual(['agentMessage · Turn 1', 'thread.forked'])
    expect([rowCommand(row('commandExecution', { payload: { command: 'ls' } })), rowCommand(row('other', { payload: { command: 'ls' } }))]).toEqual(['ls', null])
  })
})

describe('thread list and approvals', () => {
  it('titles fall back to the preview, then "Untitled thread"; counts are singular only for one', () => {
    expect([threadTitle({ title: 'T', preview: 'p' }), threadTitle({ title: '', preview: 'p' }), threadTitle({ title: null, preview: null })])
      .toEqual(['T', 'p', 'Untitled thread'])
    expect([0, 1, 2].map(threadCountText)).toEqual(['0 threads', '1 thread', '2 threads'])
  })

  it('offers exactly the request\'s decisions, in its order, with the session scope only for "acceptForSession"', () => {
    expect(approvalChoices(['decline', 'acceptForSession', 'cancel', 'somethingNew'])).toEqual([
      { decision: 'decline', label: 'Decline', scope: null },
      { decision: 'acceptForSession', label: 'Accept for session', scope: 'session' },
      { decision: 'cancel', label: 'Cancel', scope: null },
      { decision: 'somethingNew', label: 'somethingNew', scope: null },
    ])
    // Codex's exec-policy amendment arrives as the JSON text of a one-member object.
    const amendment = '{"acceptWithExecpolicyAmendment":{"execpolicy_amendment":["touch","x.txt"]}}'
    expect(approvalChoices([amendment, '{"other":1}', '{not json'])).toEqual([
      { decision: amendment, label: 'Accept and allow this command', scope: null },
      { decision: '{"other":1}', label: 'other', scope: null },
      { decision: '{not json', label: '{not json', scope: null },
    ])
  })
})
