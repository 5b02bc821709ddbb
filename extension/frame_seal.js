// The sealed frames of the link's second protocol, as the program has them (src/orlinth/link/frame_seal.h):
// two session keys from HKDF-SHA256 over the link key, salted with the helper's nonce bytes and then the
// program's, one key per direction; each message one binary frame of an 8-byte big-endian counter and the
// AES-256-GCM ciphertext with its 16-byte tag, the IV 4 zero bytes and the counter, the counter also the
// additional data. A frame's plaintext is 4 bytes of big-endian length N, N bytes of UTF-8 JSON, then any
// attached bytes. WebCrypto does the cryptography. Both ends are held to tests/support/frame_seal_vectors.json.

export const SESSION_INFO = 'orlinth link 2';
const COUNTER_BYTES = 8;
const TAG_BYTES = 16;
const LENGTH_BYTES = 4;

function hexBytes(hex) {
  if (typeof hex !== 'string' || hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) {
    throw new Error('A nonce is not hex');
  }
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function counterBytes(counter) {
  const bytes = new Uint8Array(COUNTER_BYTES);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(counter));
  return bytes;
}

function ivOf(counter) {
  const iv = new Uint8Array(12);
  iv.set(counter, 12 - COUNTER_BYTES);
  return iv;
}

// {toHelper, toProgram}: the program's messages are opened with the first, the helper's sealed with the second.
export async function deriveSessionKeys(linkKey, helperNonceHex, programNonceHex) {
  const helperNonce = hexBytes(helperNonceHex);
  const programNonce = hexBytes(programNonceHex);
  const salt = new Uint8Array(helperNonce.length + programNonce.length);
  salt.set(helperNonce);
  salt.set(programNonce, helperNonce.length);
  const ikm = await crypto.subtle.importKey('raw', linkKey, 'HKDF', false, ['deriveBits']);
  const info = new TextEncoder().encode(SESSION_INFO);
  const bits = new Uint8Array(await crypto.subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt, info}, ikm, 512));
  const aes = (raw, use) => crypto.subtle.importKey('raw', raw, 'AES-GCM', false, [use]);
  return {
    toHelper: await aes(bits.slice(0, 32), 'decrypt'),
    toProgram: await aes(bits.slice(32), 'encrypt'),
  };
}

// Seals one direction's messages in order. The counter is taken when seal is called, so frames keep the
// order of the calls whatever order WebCrypto finishes them in.
export class FrameSealer {
  constructor(key) {
    this.key = key;
    this.counter = 0n;
  }

  async seal(plaintext) {
    const counter = counterBytes(this.counter);
    this.counter += 1n;
    const sealed = await crypto.subtle.encrypt(
      {name: 'AES-GCM', iv: ivOf(counter), additionalData: counter, tagLength: TAG_BYTES * 8},
      this.key,
      plaintext,
    );
    const frame = new Uint8Array(COUNTER_BYTES + sealed.byteLength);
    frame.set(counter);
    frame.set(new Uint8Array(sealed), COUNTER_BYTES);
    return frame;
  }
}

// Why a frame was turned away: "too_short", "wrong_counter" or "bad_tag".
export class FrameFault extends Error {
  constructor(kind) {
    super('The frame was turned away: ' + kind);
    this.kind = kind;
  }
}

// Opens one direction's frames, each only in its turn; after a fault it opens nothing more. Frames must be
// opened one after another, each awaited before the next.
export class FrameOpener {
  constructor(key) {
    this.key = key;
    this.counter = 0n;
    this.broken = false;
  }

  async open(frame) {
    if (this.broken) throw new FrameFault('wrong_counter');
    if (frame.length < COUNTER_BYTES + TAG_BYTES) {
      this.broken = true;
      throw new FrameFault('too_short');
    }
    const counter = frame.slice(0, COUNTER_BYTES);
    if (new DataView(counter.buffer).getBigUint64(0) !== this.counter) {
      this.broken = true;
      throw new FrameFault('wrong_counter');
    }
    let plaintext;
    try {
      plaintext = await crypto.subtle.decrypt(
        {name: 'AES-GCM', iv: ivOf(counter), additionalData: counter, tagLength: TAG_BYTES * 8},
        this.key,
        frame.slice(COUNTER_BYTES),
      );
    } catch {
      this.broken = true;
      throw new FrameFault('bad_tag');
    }
    this.counter += 1n;
    return new Uint8Array(plaintext);
  }
}

export function packMessage(jsonText, attached = new Uint8Array(0)) {
  const json = new TextEncoder().encode(jsonText);
  const message = new Uint8Array(LENGTH_BYTES + json.length + attached.length);
  new DataView(message.buffer).setUint32(0, json.length);
  message.set(json, LENGTH_BYTES);
  message.set(attached, LENGTH_BYTES + json.length);
  return message;
}

// {json, attached}, or null when the plaintext is shorter than its length or its length runs beyond it.
export function unpackMessage(plaintext) {
  if (plaintext.length < LENGTH_BYTES) return null;
  const length = new DataView(plaintext.buffer, plaintext.byteOffset, plaintext.byteLength).getUint32(0);
  if (length > plaintext.length - LENGTH_BYTES) return null;
  return {
    json: new TextDecoder().decode(plaintext.subarray(LENGTH_BYTES, LENGTH_BYTES + length)),
    attached: plaintext.slice(LENGTH_BYTES + length),
  };
}
