import { describe, expect, it } from 'vitest'
import { loadHeadFirst } from '@/lib/head-first'

async function run(head: 'ok' | 'fails' | null, whole: 'ok' | 'fails', current = true, headIsWhole = false) {
  const asked: string[] = []
  const shown: string[] = []
  const answer = (name: string, outcome: 'ok' | 'fails') => () => {
    asked.push(name)
    return outcome === 'ok' ? Promise.resolve(name) : Promise.reject(new Error(`${name} failed`))
  }
  const outcome = await loadHeadFirst({
    head: head ? answer('head', head) : null,
    whole: answer('whole', whole),
    current: () => current,
    show: (value, complete) => shown.push(`${value}${complete ? '' : ' (partial)'}`),
    isWhole: () => headIsWhole,
  }).then(
    () => 'settled',
    (err: Error) => err.message,
  )
  return { asked: asked.join(' '), shown: shown.join(', '), outcome }
}

describe('head-first loading', () => {
  it('draws the head, then asks for the whole list, which replaces it; a failed head only skips a step', async () => {
    expect(await run('ok', 'ok')).toEqual({ asked: 'head whole', shown: 'head (partial), whole', outcome: 'settled' })
    expect(await run(null, 'ok')).toEqual({ asked: 'whole', shown: 'whole', outcome: 'settled' })
    expect(await run('fails', 'ok')).toEqual({ asked: 'head whole', shown: 'whole', outcome: 'settled' })
    expect(await run('ok', 'fails')).toEqual({ asked: 'head whole', shown: 'head (partial)', outcome: 'whole failed' })
    // A load the tab no longer wants shows nothing and asks no further.
    expect(await run('ok', 'ok', false)).toEqual({ asked: 'head', shown: '', outcome: 'settled' })
    // A head shorter than asked is the whole list already.
    expect(await run('ok', 'ok', true, true)).toEqual({ asked: 'head', shown: 'head', outcome: 'settled' })
  })
})
