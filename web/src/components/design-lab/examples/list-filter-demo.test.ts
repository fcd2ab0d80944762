import { describe, expect, it } from 'vitest'
import { demoCaptureRows, filterCaptureRows, filterLabels } from './list-filter-demo'

describe('list specimen search', () => {
  it.each([
    ['', 3],
    ['   ', 3],
    ['healthy', 1],
    ['  HeAlThY ', 1],
    ['tokens', 0],
    ['row', 2],
    ['capture', 1],
  ])('%j shows %i rows', (query, count) => {
    expect(filterCaptureRows(demoCaptureRows, query)).toHaveLength(count)
  })

  it('matches category labels by trimmed, case-folded query', () => {
    expect(filterLabels(['Agent', 'Tags'], ' AGE ')).toEqual(['Agent'])
    expect(filterLabels(['Agent', 'Tags'], '')).toEqual(['Agent', 'Tags'])
  })
})
