// The value of a bridge answer, or a failure naming the call and what came back instead.
import assert from 'node:assert/strict'

export function okValue(envelope, what) {
  assert.equal(envelope?.ok, true, `${what} answered ${JSON.stringify(envelope)?.slice(0, 300)}`)
  return envelope.value
}
