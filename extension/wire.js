// How the helper's answers are written on the link: JSON text that every reader takes, errors in one
// line, and an image's bytes joined in without a pass over them.

// Text cut inside an emoji leaves half a surrogate pair, which JSON.stringify writes as an escape that
// strict readers refuse; every string goes out well-formed.
export function wireText(message) {
  return JSON.stringify(message, (key, value) => (typeof value === 'string' ? value.toWellFormed() : value));
}

export function oneLine(error) {
  const text = String((error && error.message) || error || 'Unknown error')
    .split('\n')[0]
    .trim();
  return text || 'Unknown error';
}

export function toBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let binary = '';
  for (let start = 0; start < bytes.length; start += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(start, start + 0x8000));
  }
  return btoa(binary);
}

// An image's bytes as Base64, the one large answer. Base64 needs no escaping in JSON, so its reply is
// joined around the text rather than stringified: the same characters as JSON.stringify of
// {id, ok: true, result: {data, size}}, without a pass over megabytes of text. It is joined in one go
// into one flat string, so that the socket takes it as it stands: pieces added with + stay linked until
// something copies them together, which would otherwise be the socket in the middle of sending.
export class FetchedImage {
  constructor(data, size) {
    this.data = data;
    this.size = size;
  }

  replyText(id) {
    const head = wireText({id: id, ok: true}).slice(0, -1); // '{"id":7,"ok":true'
    return [head, ',"result":{"data":"', this.data, '","size":', String(this.size), '}}'].join('');
  }
}
