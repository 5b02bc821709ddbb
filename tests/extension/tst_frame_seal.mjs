// The helper's sealed frames (extension/frame_seal.js) under Node.js's WebCrypto, against the same fixed
// vectors as the program's (tests/support/frame_seal_vectors.json), and every way a frame is turned away.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';

import {
  deriveSessionKeys,
  FrameOpener,
  FrameSealer,
  packMessage,
  unpackMessage,
  SESSION_INFO,
} from '../../extension/frame_seal.js';

const vectors = JSON.parse(readFileSync(new URL('../support/frame_seal_vectors.json', import.meta.url)));
const bytes = (hex) => new Uint8Array(Buffer.from(hex, 'hex'));
const hex = (data) => Buffer.from(data).toString('hex');
const keys = () => deriveSessionKeys(bytes(vectors.key), vectors.helper_nonce, vectors.program_nonce);

test('the program’s frames open and the helper’s seal as the vectors have them', async () => {
  assert.equal(SESSION_INFO, vectors.info);
  const {toHelper, toProgram} = await keys();
  const opener = new FrameOpener(toHelper);
  const sealer = new FrameSealer(toProgram);
  for (const frame of vectors.frames) {
    if (frame.direction === 'program_to_helper') {
      assert.equal(hex(await opener.open(bytes(frame.frame))), frame.plaintext);
    } else {
      assert.equal(sealer.counter, BigInt(frame.counter));
      assert.equal(hex(await sealer.seal(bytes(frame.plaintext))), frame.frame);
    }
  }
});

test('nonces must be hex', async () => {
  for (const [helper, program] of [
    ['abc', '0f'],
    ['zz', '0f'],
    ['0f', '0f 1e'],
  ]) {
    await assert.rejects(deriveSessionKeys(bytes(vectors.key), helper, program), /not hex/);
  }
});

test('frames out of turn, cut short or altered are turned away, and nothing opens after', async () => {
  const programFrames = vectors.frames.filter((frame) => frame.direction === 'program_to_helper');
  const first = bytes(programFrames[0].frame);
  const second = bytes(programFrames[1].frame);
  const flip = (frame, at, bit) => {
    const copy = frame.slice();
    copy[at < 0 ? copy.length + at : at] ^= bit;
    return copy;
  };
  const cases = [
    ['too_short', [], first.slice(0, 23)],
    ['wrong_counter', [], second],
    ['wrong_counter', [first], first],
    ['bad_tag', [first], flip(first, 7, 1)],
    ['bad_tag', [], flip(first, 8, 1)],
    ['bad_tag', [], flip(first, -1, 0x80)],
  ];
  for (const [kind, before, frame] of cases) {
    const opener = new FrameOpener((await keys()).toHelper);
    for (const good of before) await opener.open(good);
    await assert.rejects(opener.open(frame), (error) => error.kind === kind);
    await assert.rejects(opener.open(before.length ? second : first), (error) => error.kind === 'wrong_counter');
  }
});

test('messages pack and unpack', () => {
  const attached = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 1]);
  const message = unpackMessage(packMessage('{"id":1,"é":"猫"}', attached));
  assert.equal(message.json, '{"id":1,"é":"猫"}');
  assert.deepEqual(message.attached, attached);
  assert.equal(unpackMessage(new Uint8Array([0, 0, 0])), null);
  assert.equal(unpackMessage(new Uint8Array([0, 0, 0, 5, 0x7b, 0x7d])), null);
  assert.equal(unpackMessage(new Uint8Array([0xff, 0xff, 0xff, 0xff, 0x7b, 0x7d])), null);
});
