import { describe, expect, it } from 'vitest'
import type { CloudSessionSummary } from '@/client/records'
import { cloudSessionRows, type LocalSessionName } from '../sessions/cloud-history-rows'

const version = (
  id: string, sessionId: string, updatedAt: string, counts: [number, number] = [0, 0],
  names: [string | null, string | null] = [null, null],
): CloudSessionSummary => ({
  cloudManifestId: id, sessionId, sessionVersionSha256: id.padEnd(64, '0'), startedAt: null, updatedAt, committedAt: updatedAt,
  projectedAt: null, projectionStatus: 'projected', isCanonicalVersion: false, turnCount: counts[0], toolCallCount: counts[1],
  localTitle: names[0], localProjectName: names[1],
})

describe('cloud history rows', () => {
  const local = new Map<string, LocalSessionName>([
    ['s-local', { title: ' Fix the parser ', projectName: 'quorvane', toolCalls: 7 }],
    ['s-named-after-project', { title: 'quorvane', projectName: 'Quorvane', toolCalls: 0 }],
  ])

  it('one row per session in first-seen order, its versions newest first', () => {
    const rows = cloudSessionRows(
      [
        version('m1', 's-local', '2026-12-15T10:00:00Z'),
        version('m2', 's-cloud', '2026-12-15T09:00:00Z'),
        version('m3', 's-local', '2026-12-16T10:00:00Z'),
      ],
      local,
    )
    expect(rows.map((r) => [r.sessionId, r.versions.map((v) => v.cloudManifestId)])).toEqual([
      ['s-local', ['m3', 'm1']],
      ['s-cloud', ['m2']],
    ])
  })

  it.each([
    // session, the newest version's cloud counts, the names on the record, title, project, counts shown
    ['s-local', [0, 0], [null, null], 'Fix the parser', 'quorvane', 'Tool calls 7'],
    ['s-local', [0, 0], ['Older title', 'elsewhere'], 'Fix the parser', 'quorvane', 'Tool calls 7'],
    ['s-cloud', [3, 5], [null, null], 's-cloud', null, 'Turns 3 · Tool calls 5'],
    ['s-cloud', [0, 0], [null, null], 's-cloud', null, null],
    ['s-named-after-project', [0, 0], [null, null], 'quorvane', null, 'Tool calls 0'],
    // Held here but past the page's loaded rows: named from the record, counts only the cloud's.
    ['s-held', [0, 0], [' Tidy the docs ', 'quorvane'], 'Tidy the docs', 'quorvane', null],
    ['s-held', [2, 4], ['quorvane', 'Quorvane'], 'quorvane', null, 'Turns 2 · Tool calls 4'],
    ['s-held', [0, 0], ['  ', 'docs'], 's-held', 'docs', null],
  ] as const)('%s with cloud counts %j and names %j: named %s in %s, counts %s', (sessionId, counts, names, title, project, shown) => {
    const [row] = cloudSessionRows([version('m1', sessionId, '2026-12-15T10:00:00Z', [...counts], [...names])], local)
    expect([row!.title, row!.projectName, row!.counts]).toEqual([title, project, shown])
  })
})
