// The link key and the two proofs made with it. Orlinth writes the key into this helper's own folder
// (the file link-key, which only this user can read); a program on the port is obeyed only once it has
// proven that it holds the key, and the helper proves it back. Each proof names its side and signs both
// nonces, the other side's first, so that neither proof passes for the other or on another connection.

const KEY_FILE = 'link-key';
const KEY_RE = /^[0-9a-f]{64}$/;
const NONCE_RE = /^[0-9a-f]{32}$/;
const NONCE_BYTES = 16;

function hexOf(bytes) {
  return Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function bytesOf(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}

// The key as it is in the helper's folder now, never a copy kept from earlier: Orlinth writes it there
// when it makes the helper's copy, possibly after Chrome loaded the helper. Null when there is none.
export async function readKey() {
  let text;
  try {
    const response = await fetch(chrome.runtime.getURL(KEY_FILE), {cache: 'no-store'});
    if (!response.ok) return null;
    text = await response.text();
  } catch {
    return null;
  }
  if (!KEY_RE.test(text)) return null;
  return crypto.subtle.importKey('raw', bytesOf(text), {name: 'HMAC', hash: 'SHA-256'}, false, ['sign', 'verify']);
}

export function newNonce() {
  return hexOf(crypto.getRandomValues(new Uint8Array(NONCE_BYTES)));
}

// Whether `auth` is the program's MAC over both nonces; WebCrypto's verify compares in constant time.
// `proof` is the connection's {key, nonce}, the nonce being the helper's own.
export async function programProven(proof, args) {
  if (typeof args.nonce !== 'string' || !NONCE_RE.test(args.nonce)) return false;
  if (typeof args.auth !== 'string' || !KEY_RE.test(args.auth)) return false;
  const text = 'orlinth-program ' + proof.nonce + ' ' + args.nonce;
  return crypto.subtle.verify('HMAC', proof.key, bytesOf(args.auth), new TextEncoder().encode(text));
}

// The helper's answer to a proven program: its MAC over the program's nonce, then its own.
export async function helperProof(proof, programNonce) {
  const text = 'orlinth-helper ' + programNonce + ' ' + proof.nonce;
  return hexOf(await crypto.subtle.sign('HMAC', proof.key, new TextEncoder().encode(text)));
}
