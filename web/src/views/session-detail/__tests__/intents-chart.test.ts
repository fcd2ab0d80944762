import { describe, expect, it } from 'vitest'
import type { CommandAggregate } from '@/client/records'
import {
  barHue,
  chartBytes,
  chartDuration,
  formatAxis,
  measuredValue,
  oklchToHex,
  openingMetric,
  rowsFromCommands,
  rowsFromTools,
  sortRows,
  tooltipLines,
} from '../chart/intents-chart'

const command = (name: string, extra: Partial<CommandAggregate>): CommandAggregate => ({
  command: name,
  category: 'read',
  callCount: 1,
  avgDurationMs: 0,
  totalDurationMs: 0,
  avgOutputBytes: 0,
  totalOutputBytes: 0,
  totalOutputTokens: 0,
  avgOutputTokens: 0,
  callsWithOutputTokens: 0,
  callsWithoutOutputTokens: 1,
  sampleSignature: name,
  ...extra,
})

describe('top tool intents chart', () => {
  it('wrapper rows measure output bytes whatever the metric; a tool without calls averages 0', () => {
    const [row] = rowsFromTools([{ toolName: 'shell', calls: 0, outputBytes: 500 }])
    expect(row!.avgOutputBytes).toBe(0)
    expect(['calls', 'totalTime', 'avgTokens'].map((m) => measuredValue(row!, 'wrapper', m as never))).toEqual([500, 500, 500])
  })

  // A session captured without telemetry has no output tokens: a chart of zeros on an axis 0–1 says nothing.
  it.each([
    ['tokens counted', [command('rg', { totalOutputTokens: 40, totalDurationMs: 5 })], 'totalTokens'],
    ['no tokens, times measured', [command('rg', { totalDurationMs: 1200 }), command('ls', { avgOutputBytes: 90 })], 'totalTime'],
    ['no tokens or times', [command('rg', { avgOutputBytes: 90 })], 'avgSize'],
    ['calls only', [command('rg', {})], 'calls'],
    ['no calls at all', [], 'totalTokens'],
  ])('opens on a measure with data: %s', (_, commands, metric) => {
    expect(openingMetric(rowsFromCommands(commands))).toBe(metric)
  })

  it('orders by value, then calls, then label', () => {
    const rows = rowsFromCommands([
      command('b', { totalOutputTokens: 10, callCount: 2 }),
      command('a', { totalOutputTokens: 10, callCount: 2 }),
      command('c', { totalOutputTokens: 10, callCount: 5 }),
      command('d', { totalOutputTokens: 90, callCount: 1 }),
    ])
    expect(sortRows(rows, 'intent', 'totalTokens').map((r) => r.label)).toEqual(['d', 'c', 'a', 'b'])
  })

  it('formats values, axis and tooltip', () => {
    expect([999, 1536, 5 * 1048576].map(chartBytes)).toEqual(['999 B', '1.5 KB', '5.0 MB'])
    expect([999.4, 1500, 90_000].map(chartDuration)).toEqual(['999 ms', '1.5 s', '1.5 min'])
    expect(formatAxis(1234, 'intent', 'calls')).toBe('1.2K')
    const [row] = rowsFromCommands([command('git status', { avgDurationMs: 1234, callsWithOutputTokens: 3, callsWithoutOutputTokens: 2, totalOutputTokens: 1200 })])
    expect(tooltipLines(row!, 'intent', 'totalTokens')).toEqual([
      '1,200 total output tokens',
      '1 calls',
      'avg 1.23s',
      'token coverage: 3 known / 2 unknown',
      'read',
    ])
  })

  it('spreads hues by the golden angle; the eleventh bar is at 295.08°, lightness 0.62', () => {
    const h = barHue(10)
    expect(h.hue).toBeCloseTo(295.08, 6)
    expect([h.lightness, barHue(1).lightness, h.chroma]).toEqual([0.62, 0.72, 0.15])
    expect(oklchToHex(1, 0, 0)).toBe('#ffffff')
    expect(oklchToHex(0, 0, 0)).toBe('#000000')
  })
})
