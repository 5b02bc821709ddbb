// Orlinth's Chrome helper: links Chrome to the Orlinth program on this computer over a WebSocket and
// carries out its commands in one ChatGPT tab of its own. Chrome stops an idle service worker at any
// time, so everything worth keeping (the tab, the selectors from hello) lives in chrome.storage.session,
// and an alarm wakes the worker to link again.
//
// Whatever listens on the port may be another program than Orlinth, even another user's: the helper obeys
// only a program that proves it holds the link key, which Orlinth writes into this helper's own folder
// (the file link-key, which only this user can read), and it proves the key back. It also knows
// ChatGPT's addresses itself: it only ever takes its tab to the Images page, links only to a program that
// names these same pages, and works a page only while its tab shows ChatGPT.
//
// A user who starts Orlinth expects it linked at once, whatever Chrome has done with this worker meanwhile.
// While the program can't be reached the helper tries every 2 s and keeps its worker awake for that; should
// Chrome stop the worker all the same, the alarm starts it again within the same 2 s. A helper that the
// program turned away waits 2 s, then twice as long after each further refusal, up to 30 s: a program that
// said no is not hammered, and a stranger that turns it away can't keep it from Orlinth for long.
//
// Until a program's hello has proven the key, the helper answers nothing else that it sends, and it hangs
// up on a program whose hello hasn't proven it within 5 s, so that a stranger can't hold the one link.
//
// Chrome runs this file as a module, and starts it afresh each time it wakes the worker: the listeners at
// its end are added on every start, before the first event is handed over.

import {orlinthPage} from './page.js';
import {readKey, newNonce, programProven, helperProof} from './link_key.js';
import {watchLoad} from './tab_load.js';
import {wireText, oneLine, toBase64, FetchedImage} from './wire.js';

// The program's port and ChatGPT's addresses are written here, each as one plain constant: the program's
// tests read them from this file to hold the program and the helper to the same values.
const PORT = 47816;
const LINK_URL = 'ws://127.0.0.1:' + PORT;
const IMAGES_URL = 'https://chatgpt.com/images/';
const HOME_URL = 'https://chatgpt.com/';
const SITE_ORIGIN = new URL(HOME_URL).origin;
// Where ChatGPT's images come from: its own site, and its file hosts (a leading dot: any host below it).
const IMAGE_HOSTS = ['chatgpt.com', '.oaiusercontent.com'];
// Where ChatGPT sends a signed-out user: a tab there is still on ChatGPT's site, and a look there tells
// the program that the user must sign in; but its pages are not handed over.
const SIGN_IN_ORIGIN = 'https://auth.openai.com';
const PROTOCOL = 1;
const NOT_AUTHORISED = 'not authorised';
// The reason of the program's close when it turns this helper away after its hello.
const RELOAD_REASON = 'Reload';
const READY_TITLE = 'Orlinth helper: click to link to Orlinth now';
const NO_KEY_TITLE =
  "Orlinth helper: can't link, because this folder has no link key from Orlinth. Start Orlinth, and " +
  'load the helper from the folder that its set-up names.';
// Chrome may hold the helper back from sockets to this computer (its Local Network Access rules).
const blockedTitle = () =>
  "Orlinth helper: Chrome won't let it reach Orlinth on this computer. Open " +
  'chrome://settings/content/siteDetails?site=chrome-extension://' +
  chrome.runtime.id +
  ', allow "Local network access", then click here.';
const RETRY_MS = 2000; // from one try to the next while the program can't be reached
const MAX_TURNED_AWAY_MS = 30000; // the longest wait after refusals, doubled from RETRY_MS
const HELLO_WAIT_MS = 5000; // for the program's proven hello, from the connection's opening
const ALARM = 'orlinth-link'; // wakes a stopped worker
// Chrome lets the alarm of an unpacked extension, as the user loads this helper, fire every 2 s. A packed
// copy would get Chrome's floor of 30 s instead (with a warning when the alarm is set), and would then rely
// on its awake worker alone for the 2 s.
const LOOKING_MINUTES = RETRY_MS / 60000;
const LOAD_TIMEOUT_MS = 45000; // below the program's 60 s for open_chat
const SEND_WAIT_MS = 3000; // the page shows its send button a moment after the text goes in
const SEND_POLL_MS = 50;

let socket = null;
let connecting = false; // reading the key before a connection
let retryTimer = null;
let triedAt = 0; // when the last try began
let alarmMinutes = null; // the alarm's period as this start of the worker last set it
let linkedSocket = null; // the connection whose hello proved the key and named ChatGPT's own pages
// connection: {key, nonce} it proves the link with, `proven` once its program's hello proved the key, and
// `deadline`, the timer that hangs up on it until then
const proofs = new WeakMap();

// ---- Lasting state --------------------------------------------------------------------------------

async function loadState() {
  return chrome.storage.session.get({tabId: null, sel: null, leftTabId: null});
}

// Refusals since the helper was last linked, kept with the lasting state: a worker that Chrome stopped
// and started again must not begin its waits afresh at 2 s.
async function loadRefusals() {
  return (await chrome.storage.session.get({refusals: 0})).refusals;
}

async function saveState(patch) {
  await chrome.storage.session.set(patch);
}

let shownTitle = null;
function showTitle(title) {
  if (title === shownTitle) return; // not at every attempt: a retry should cost next to nothing
  shownTitle = title;
  chrome.action.setTitle({title}).catch((error) => {
    shownTitle = null; // so that the next attempt sets it again
    warn("couldn't set the toolbar title", error);
  });
}

// ---- The link ---------------------------------------------------------------------------------------

async function connect() {
  if (connecting) return;
  if (socket && (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN)) return;
  clearTimeout(retryTimer);
  retryTimer = null;
  connecting = true;
  triedAt = Date.now();
  try {
    const key = await readKey();
    if (!key) {
      showTitle(NO_KEY_TITLE);
      scheduleRetry();
      return;
    }
    showTitle(READY_TITLE);
    const nonce = newNonce();
    let ws;
    try {
      ws = new WebSocket(LINK_URL + '/?nonce=' + nonce);
    } catch (error) {
      warn("couldn't open the link", error);
      showTitle(blockedTitle());
      scheduleRetry();
      return;
    }
    const proof = {key, nonce, proven: false, deadline: null};
    proofs.set(ws, proof);
    socket = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      proof.deadline = setTimeout(
        () => hangUp(ws, 'hung up on a program that did not prove the link key in time'),
        HELLO_WAIT_MS,
      );
    };
    ws.onmessage = (message) => {
      if (typeof message.data === 'string') handleMessage(ws, message.data);
    };
    ws.onclose = (closed) => {
      clearTimeout(proof.deadline);
      if (!opened) explainUnopened();
      if (socket !== ws) return;
      socket = null;
      const wasLinked = linkedSocket === ws;
      if (wasLinked) linkedSocket = null;
      // A refusal (1008), or a deliberate close (1000) that turns this helper away ("Reload": the program
      // wants it reloaded), is not worth hammering; a click on the toolbar icon tries again at once. A
      // linked program that says goodbye has quit, and a user who starts it again expects it linked at once.
      const turnedAway =
        closed.code === 1008 || (closed.code === 1000 && (!wasLinked || closed.reason === RELOAD_REASON));
      if (turnedAway) retryAfterRefusal();
      else scheduleRetry();
    };
    ws.onerror = () => {}; // onclose follows and decides
  } finally {
    connecting = false;
  }
}

// A socket that never opened met either no program (Orlinth isn't running) or Chrome's refusal; only the
// permission tells them apart, and its name differs between Chrome versions.
async function explainUnopened() {
  for (const name of ['loopback-network', 'local-network-access']) {
    let status;
    try {
      status = await navigator.permissions.query({name});
    } catch {
      continue; // a name this Chrome doesn't know
    }
    if (status.state === 'denied') {
      showTitle(blockedTitle());
      return;
    }
    break;
  }
  if (shownTitle !== NO_KEY_TITLE) showTitle(READY_TITLE);
}

// The next try comes RETRY_MS after the last one began, not after it failed: once many tries have failed,
// Chromium holds each new WebSocket of this worker back for 1 to 5 s before it even connects, and a gap
// counted after that wait would leave the program unlinked for up to 7 s. After a refusal the wait is
// `waitMs` from the refusal instead.
function scheduleRetry(waitMs = null) {
  if (retryTimer !== null) return;
  retryTimer = setTimeout(
    () => {
      retryTimer = null;
      connect();
    },
    waitMs === null ? Math.max(0, triedAt + RETRY_MS - Date.now()) : waitMs,
  );
  keepAwake((waitMs ?? RETRY_MS) / 60000);
}

// 2 s, then 4, 8 and 16 s, then 30 s for as long as the program (or whatever holds its port) says no.
async function retryAfterRefusal() {
  let refusals = 0;
  try {
    refusals = await loadRefusals();
    await saveState({refusals: refusals + 1});
  } catch (error) {
    warn("couldn't count the refusals", error);
  }
  scheduleRetry(Math.min(RETRY_MS * 2 ** Math.min(refusals, 15), MAX_TURNED_AWAY_MS));
}

// Chrome stops a worker after 30 s without an event or an extension call, and a stopped worker tries nothing
// until the alarm. One cheap call per try keeps it awake while it looks for the program; it also puts the
// alarm back, should Chrome have dropped it, with the period of the wait, so that a worker stopped
// meanwhile is woken when its try is due.
function keepAwake(minutes) {
  chrome.alarms
    .get(ALARM)
    .then((alarm) => {
      if (!alarm) alarmMinutes = null;
      setAlarm(minutes);
    })
    .catch((error) => warn("couldn't look at the alarm", error));
}

// Setting the alarm starts its period afresh, so it is set only when its period changes.
function setAlarm(minutes) {
  if (alarmMinutes === minutes) return;
  alarmMinutes = minutes;
  chrome.alarms.create(ALARM, {delayInMinutes: minutes, periodInMinutes: minutes}).catch((error) => {
    alarmMinutes = null;
    warn("couldn't set the alarm", error);
  });
}

function sendMessage(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(wireText(message));
}

// Trouble the helper gets over by itself still shows among its errors on chrome://extensions.
function warn(what, error) {
  console.warn('Orlinth helper: ' + what + (error === undefined ? '' : ': ' + oneLine(error)));
}

// Ends a connection from this side, and looks for the program again as after any other close.
function hangUp(ws, why) {
  warn(why);
  if (socket === ws) socket = null;
  ws.close();
  scheduleRetry();
}

async function handleMessage(ws, text) {
  let request;
  try {
    request = JSON.parse(text);
  } catch (error) {
    warn('ignored a message that is not JSON', error);
    return;
  }
  if (!request || typeof request !== 'object' || Array.isArray(request)) {
    warn('ignored a message that is not a request');
    return;
  }
  // Whatever holds the port may be a stranger until its hello proves the key: it gets no answer, not even
  // to a ping, that could tell it the helper is here and what it would do.
  if (request.cmd !== 'hello' && !proofs.get(ws)?.proven) return;
  const args = request.args && typeof request.args === 'object' && !Array.isArray(request.args) ? request.args : {};
  let reply;
  let refused = false;
  try {
    const result = await runCommand(ws, String(request.cmd), args);
    reply =
      result instanceof FetchedImage
        ? result.replyText(request.id)
        : wireText({id: request.id, ok: true, result: result === undefined ? null : result});
  } catch (error) {
    refused = error instanceof NotAuthorised;
    const code = error instanceof HelperFailure ? {code: error.code} : {};
    reply = wireText({id: request.id, ok: false, error: oneLine(error), ...code});
  }
  // The answer belongs to the connection that asked; a new connection never gets a stale reply.
  if (ws.readyState === WebSocket.OPEN) ws.send(reply);
  if (refused) {
    // Not Orlinth, or not this user's: nothing more to say to it. Orlinth itself may come later.
    hangUp(ws, 'refused a program that does not hold the link key');
  }
}

// A failure the program tells apart by its code ("tab_gone", "not_loaded", "not_chatgpt", "not_on_page",
// "not_linked") rather than by its words.
class HelperFailure extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}
const tabGone = (message) => new HelperFailure('tab_gone', message);

class NotAuthorised extends Error {
  constructor() {
    super(NOT_AUTHORISED);
  }
}

// ---- Commands ---------------------------------------------------------------------------------------

async function runCommand(ws, cmd, args) {
  if (cmd === 'hello') return hello(ws, args);
  if (cmd === 'ping') return null;
  if (ws !== linkedSocket) throw new HelperFailure('not_linked', "The helper isn't linked to Orlinth");
  switch (cmd) {
    case 'open_chat':
      return openChat();
    case 'look':
      return inPage('look', {});
    case 'send':
      return sendPrompt(args);
    case 'close_popup':
      return inPage('close_popup', {close: args.close === true, name: args.name});
    case 'fetch':
      return fetchImage(args);
    case 'inspect':
      return inPage('inspect', {});
    case 'show_tab':
      return showTab();
    case 'close_tab':
      return closeTab();
    default:
      throw new Error('The helper has no command ' + cmd);
  }
}

async function hello(ws, args) {
  // Nothing that the hello asks is done, nor anything else, until the program has proven the key.
  const proof = proofs.get(ws);
  if (!proof || !(await programProven(proof, args))) {
    if (linkedSocket === ws) linkedSocket = null;
    throw new NotAuthorised();
  }
  proof.proven = true;
  clearTimeout(proof.deadline);
  if (args.images_url !== IMAGES_URL || args.home_url !== HOME_URL) {
    if (linkedSocket === ws) linkedSocket = null;
    throw new Error('This helper works only with ChatGPT at ' + HOME_URL);
  }
  await saveState({sel: args.sel && typeof args.sel === 'object' ? args.sel : null, refusals: 0});
  linkedSocket = ws;
  // Should Chrome stop the worker while linked, the link goes with it, and the program is looked for again.
  setAlarm(LOOKING_MINUTES);
  const auth = await helperProof(proof, args.nonce);
  return {protocol: PROTOCOL, version: chrome.runtime.getManifest().version, auth};
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return ''; // Chrome gives no address for a site the helper may not read
  }
}

// Whether an address belongs on ChatGPT's site, its sign-in service included.
function onSite(url) {
  const origin = originOf(url);
  return origin === SITE_ORIGIN || origin === SIGN_IN_ORIGIN;
}

async function ourTab() {
  const state = await loadState();
  if (state.tabId === null) throw tabGone("The ChatGPT tab isn't open");
  try {
    return {tab: await chrome.tabs.get(state.tabId), state};
  } catch {
    await saveState({tabId: null});
    throw tabGone('The ChatGPT tab was closed');
  }
}

// Whether the tab is gone, or goes within a moment. A tab that the user closes while a script runs in it
// loses its frame ("Frame with ID 0 was removed") a little before Chrome drops the tab itself; the same
// error from a tab that stays means its page went away under the script (a reload or another address).
async function tabGoing(tabId) {
  for (let waited = 0; waited <= 1000; waited += 50) {
    try {
      await chrome.tabs.get(tabId);
    } catch {
      return true;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

// A look may read the sign-in service's page (it tells the program that the user must sign in); every
// other operation works ChatGPT's own pages alone.
const READS_SIGN_IN = new Set(['look']);

async function inPage(op, args) {
  const {tab, state} = await ourTab();
  const origin = originOf(tab.url);
  if (!(origin === SITE_ORIGIN || (origin === SIGN_IN_ORIGIN && READS_SIGN_IN.has(op)))) {
    throw new HelperFailure('not_chatgpt', "The ChatGPT tab isn't showing ChatGPT's pages");
  }
  // The page itself checks again before it does anything: the tab may have moved on since Chrome last
  // reported its address.
  args = {...args, site: SITE_ORIGIN, imageHosts: IMAGE_HOSTS, signIn: READS_SIGN_IN.has(op) ? SIGN_IN_ORIGIN : null};
  let results;
  try {
    results = await chrome.scripting.executeScript({
      target: {tabId: tab.id},
      func: orlinthPage,
      args: [op, state.sel, args],
    });
  } catch (error) {
    if (/no tab with id/i.test(oneLine(error)) || (await tabGoing(tab.id))) {
      throw tabGone('The ChatGPT tab was closed');
    }
    throw new Error("The ChatGPT tab can't be read: " + oneLine(error));
  }
  const answer = results && results[0] ? results[0].result : null;
  if (!answer || typeof answer !== 'object') throw new Error("The ChatGPT page didn't answer");
  if (!answer.ok) {
    const message = answer.error || "The ChatGPT page couldn't do " + op;
    throw typeof answer.code === 'string' ? new HelperFailure(answer.code, message) : new Error(message);
  }
  return answer.value;
}

async function openChat() {
  const state = await loadState();
  let tab = null;
  if (state.tabId !== null) {
    try {
      tab = await chrome.tabs.get(state.tabId);
    } catch {
      tab = null;
    }
  }
  const load = watchLoad(LOAD_TIMEOUT_MS);
  try {
    // Memory Saver would otherwise discard the tab while it waits in the background, overnight.
    if (tab) {
      await saveState({leftTabId: null});
      await chrome.tabs.update(tab.id, {url: IMAGES_URL, autoDiscardable: false});
    } else {
      // A new tab opens in the background, so the user's own work in Chrome is not interrupted.
      tab = await chrome.tabs.create({url: IMAGES_URL, active: false});
      await saveState({tabId: tab.id, leftTabId: null});
      await chrome.tabs.update(tab.id, {autoDiscardable: false});
    }
  } catch (error) {
    load.cancel();
    throw new HelperFailure('not_loaded', "The ChatGPT page didn't load: " + oneLine(error));
  }
  load.setTarget(tab.id);
  const outcome = await load.done;
  if (outcome === 'closed') throw tabGone('The ChatGPT tab was closed');
  if (outcome !== true) throw new HelperFailure('not_loaded', "The ChatGPT page didn't load in time");
  // A click on the tab's close button can land just as its page finishes loading; Chrome's own words
  // for that ("No tab with id") would pass for a page that went wrong.
  let loaded;
  try {
    loaded = await chrome.tabs.get(tab.id);
  } catch {
    throw tabGone('The ChatGPT tab was closed');
  }
  return {url: loaded.url || ''};
}

async function sendPrompt(args) {
  if (typeof args.prompt !== 'string' || !args.prompt.trim()) throw new Error('The prompt is empty');
  await inPage('type', {prompt: args.prompt});
  const deadline = Date.now() + SEND_WAIT_MS;
  let nudged = false;
  for (;;) {
    const pressed = await inPage('press_send', {});
    if (pressed.sent) return {sent: true};
    // A send button that stays disabled with the text in the box missed the typing: one more input
    // event, and it is looked for again.
    if (pressed.disabled && !nudged) {
      nudged = true;
      await inPage('nudge', {prompt: args.prompt});
      continue;
    }
    if (Date.now() >= deadline) throw new Error("The send button wasn't found");
    await new Promise((resolve) => setTimeout(resolve, SEND_POLL_MS));
  }
}

// Only an image that ChatGPT's page itself shows may be fetched: the request rides on the user's
// signed-in session, so it must never go to an address that merely came in over the link. The page has
// as a rule downloaded it already, and hands over its copy; otherwise the helper downloads it itself (its
// host permissions carry the session's cookies), which spares the bytes a trip through the page's script
// results; where that is refused, the page downloads it, as its session may hold only there.
async function fetchImage(args) {
  const src = typeof args.src === 'string' ? args.src : '';
  if (!src) throw new Error('No image address was given');
  const shown = await inPage('image_shown', {src});
  if (!shown.shown) throw new HelperFailure('not_on_page', "That image isn't on the page");
  const copied = await readPageCopy(shown.copy);
  if (copied) return new FetchedImage(toBase64(copied), copied.length);
  let response;
  try {
    response = await fetch(src, {credentials: 'include', cache: 'no-store'});
  } catch {
    return fetchInPage(src);
  }
  if (response.status === 401 || response.status === 403) return fetchInPage(src);
  if (!response.ok) throw new Error('The image download failed with HTTP ' + response.status);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return new FetchedImage(toBase64(bytes), bytes.length);
}

// The bytes of the page's copy of an image (a blob: address of ChatGPT's own site), or null when there
// is none or Chrome won't let the helper read it; the image is then downloaded as before.
async function readPageCopy(copy) {
  if (typeof copy !== 'string' || !copy.startsWith('blob:' + SITE_ORIGIN + '/')) return null;
  try {
    const response = await fetch(copy);
    return response.ok ? new Uint8Array(await response.arrayBuffer()) : null;
  } catch (error) {
    warn("couldn't read the page's copy of an image", error);
    return null;
  } finally {
    // Not waited for: the reply goes out first.
    inPage('release_copy', {copy}).catch((error) => warn("couldn't release the page's copy of an image", error));
  }
}

// The page's answer is joined into the reply as it is, so it must be Base64 and nothing else.
async function fetchInPage(src) {
  const {data, size} = (await inPage('fetch', {src})) || {};
  if (typeof data !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(data) || !Number.isSafeInteger(size)) {
    throw new Error("The page's copy of the image couldn't be read");
  }
  return new FetchedImage(data, size);
}

async function showTab() {
  const {tab} = await ourTab();
  await chrome.tabs.update(tab.id, {active: true});
  await chrome.windows.update(tab.windowId, {focused: true});
  return {shown: true};
}

async function closeTab() {
  const state = await loadState();
  if (state.tabId === null) return {closed: false};
  // Forget the tab first: closing it on the program's own request is no "tab_closed" event.
  await saveState({tabId: null, leftTabId: null});
  try {
    await chrome.tabs.remove(state.tabId);
  } catch (error) {
    warn("couldn't close the ChatGPT tab", error);
    return {closed: false};
  }
  return {closed: true};
}

// ---- Events -----------------------------------------------------------------------------------------

// Tab events are handled one after another: each reads and writes the lasting state, and two at once
// would both see the tab as not yet reported.
let tabEvents = Promise.resolve();
function queueTabEvent(handler) {
  tabEvents = tabEvents.then(handler).catch((error) => warn("couldn't report a change of the ChatGPT tab", error));
}

chrome.tabs.onRemoved.addListener((tabId) =>
  queueTabEvent(async () => {
    const state = await loadState();
    if (tabId !== state.tabId) return;
    await saveState({tabId: null, leftTabId: null});
    sendMessage({event: 'tab_closed'});
  }),
);

chrome.tabs.onUpdated.addListener((tabId, info) => {
  if (!info.status && !('url' in info)) return;
  queueTabEvent(async () => {
    const state = await loadState();
    if (tabId !== state.tabId || state.leftTabId === tabId) return;
    let tab;
    try {
      tab = await chrome.tabs.get(tabId);
    } catch {
      return; // closed meanwhile: onRemoved reports it
    }
    // While a navigation is under way the address it goes to is pending; Chrome shows neither address
    // when it leads to a site outside the helper's permissions.
    if (onSite(tab.pendingUrl) || onSite(tab.url)) return;
    await saveState({leftTabId: tabId}); // once per departure; open_chat brings the tab back
    sendMessage({event: 'tab_left'});
  });
});

// ---- Waking up --------------------------------------------------------------------------------------

chrome.action.onClicked.addListener(() => connect());
chrome.alarms.onAlarm.addListener((alarm) => {
  // A retry on its way already tries as soon as it may; the alarm is for a worker that had stopped.
  if (alarm.name === ALARM && retryTimer === null) connect();
});
chrome.runtime.onStartup.addListener(() => connect());
chrome.runtime.onInstalled.addListener(() => connect());
// Chrome keeps the alarm while it stops and starts the worker (its period still says whether the program
// turned the helper away), but not always across its own restart or the helper's reload.
chrome.alarms.get(ALARM).then((alarm) => {
  if (!alarm && alarmMinutes === null) setAlarm(LOOKING_MINUTES);
});
connect();
