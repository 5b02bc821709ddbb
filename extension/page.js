// The code that runs inside the ChatGPT tab. Chrome copies `orlinthPage` into the page for each command
// (chrome.scripting.executeScript), as the text of the function alone: it must not use anything from
// outside its own body, so this module holds nothing else. It never throws and never waits on timers or on
// the page: it answers {ok: true, value} or {ok: false, error} at once (an image's bytes only once the
// browser has handed them over), and the program polls with `look` for whatever it is waiting for.

export async function orlinthPage(op, sel, args) {
  try {
    if (!sel || typeof sel !== 'object') {
      return {ok: false, error: 'The helper has no page selectors yet; reconnect it to Orlinth'};
    }
    const all = (name, root = document) => (sel[name] ? Array.from(root.querySelectorAll(sel[name])) : []);
    const textOf = (el) => (el ? String(el.innerText ?? el.textContent ?? '') : '');
    const isField = (el) => el.tagName === 'TEXTAREA' || el.tagName === 'INPUT';
    const boxText = (box) => (box ? (isField(box) ? box.value : textOf(box)) : '');
    const squeeze = (text) => String(text).replace(/\s+/g, ' ').trim();
    // The topmost open pop-up is the last one in the document.
    const openDialog = () => {
      const dialogs = all('dialog');
      return dialogs.length ? dialogs[dialogs.length - 1] : null;
    };
    const dialogButtons = (dialog) => (dialog ? Array.from(dialog.querySelectorAll('button, [role="button"]')) : []);
    const buttonName = (button) => textOf(button) || button.getAttribute('aria-label') || '';
    const closeControl = (dialog) => (dialog ? all('dialog_close', dialog)[0] || null : null);
    const usable = (button) => !button.disabled && button.getAttribute('aria-disabled') !== 'true';
    // Pages and images are handed over only from ChatGPT's own pages, never from wherever else the tab
    // may have gone (the sign-in service included).
    const onChatGPT = () => location.origin === args.site;
    const NOT_CHATGPT = "The ChatGPT tab isn't showing ChatGPT's pages";
    const notChatGPT = {ok: false, error: NOT_CHATGPT, code: 'not_chatgpt'};
    // Nothing is read or touched on any other site; a look may read the sign-in service's page.
    if (!onChatGPT() && !(args.signIn && location.origin === args.signIn)) return notChatGPT;
    const inside = (el, name) => Boolean(sel[name]) && el.closest(sel[name]) !== null;
    // A turn of the conversation: either layout's turn, or a message of either side.
    const inTurn = (el) => inside(el, 'turn') || inside(el, 'user_message') || inside(el, 'assistant_message');
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && el.checkVisibility?.({visibilityProperty: true}) !== false;
    };
    // The page may hold more than one editor: a hidden spare, and the inline editors of earlier turns.
    // The prompt goes into the one the user sees below the conversation.
    const promptBox = () => all('prompt_box').find((el) => shown(el) && !inTurn(el)) || null;
    // ChatGPT's answer to the prompt is what follows the last user message: the gallery of earlier images
    // and the turns before it never belong to it.
    // Found once for the operation: a look asks for several parts of the answer.
    let anchor;
    const lastUser = () => {
      if (anchor === undefined) {
        const users = all('user_message');
        anchor = users.length ? users[users.length - 1] : null;
      }
      return anchor;
    };
    const after = (user, el) =>
      (user.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !user.contains(el);
    const inAnswer = (el, user) => after(user, el) && inTurn(el) && !inside(el, 'gallery');
    const answerParts = (name) => {
      const user = lastUser();
      return user ? all(name).filter((el) => inAnswer(el, user)) : [];
    };
    // Only ChatGPT's own image addresses count: an image with the right alt text from anywhere else (a
    // data: or loopback address, say) is not ChatGPT's, and its download would not be the user's image.
    const imageAddress = (src) => {
      let url;
      try {
        url = new URL(src, location.href);
      } catch {
        return false;
      }
      if (url.protocol === 'blob:') return src.startsWith('blob:' + args.site + '/');
      // A host that starts with a dot stands for every host below it.
      const host = (pattern) => (pattern.startsWith('.') ? url.hostname.endsWith(pattern) : url.hostname === pattern);
      return url.protocol === 'https:' && (args.imageHosts || []).some(host);
    };
    // The finished images' addresses in the answer, in page order, each once (ChatGPT may show one image
    // twice).
    const imageSources = () => {
      const seen = new Set();
      for (const img of answerParts('final_image')) {
        const src = img.currentSrc || img.src;
        if (src && imageAddress(src)) seen.add(src);
      }
      return Array.from(seen);
    };
    // The text of a reply without the role heading that the newer layout puts inside it.
    const replyText = (unit) => {
      let text = textOf(unit).trim();
      for (const heading of all('role_heading', unit)) {
        const label = textOf(heading).trim();
        if (label && text.startsWith(label)) text = text.slice(label.length).trim();
      }
      return text;
    };

    switch (op) {
      case 'look': {
        const box = promptBox();
        const assistants = all('assistant_message');
        const answers = answerParts('assistant_message');
        const dialog = openDialog();
        const alerts = all('alert')
          .map((el) => squeeze(textOf(el)))
          .filter((text) => text);
        return {
          ok: true,
          value: {
            url: location.href,
            logged_in: all('logged_in_marker').length > 0,
            login_screen: all('login_marker').length > 0,
            verification: all('verification_marker').length > 0,
            dialog: dialog !== null,
            prompt_box: box !== null,
            composer_text: boxText(box),
            generating: all('stop_button').length > 0,
            pending: all('image_pending').length > 0,
            user_count: all('user_message').length,
            assistant_count: assistants.length,
            reply_text: answers.length ? replyText(answers[answers.length - 1]) : '',
            images: imageSources(),
            alert_text: alerts.join('\n'),
            dialog_buttons: dialogButtons(dialog).map(buttonName),
            dialog_close: closeControl(dialog) !== null,
            lang: String(document.documentElement.lang || ''),
            image_done: answerParts('image_done').length > 0,
            image_choice: answerParts('image_choice').length > 0,
          },
        };
      }

      case 'type': {
        const box = promptBox();
        if (!box) return {ok: false, error: "The prompt box isn't on the page"};
        // Typing through the editing commands makes the page see real input events, so its own state
        // (and its send button) follows, which setting the text directly would not do.
        box.focus();
        if (isField(box)) {
          box.select();
        } else {
          const range = document.createRange();
          range.selectNodeContents(box);
          const selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
        }
        document.execCommand('insertText', false, args.prompt);
        const typed = boxText(box);
        if (squeeze(typed) !== squeeze(args.prompt)) {
          return {ok: false, error: "The prompt box didn't take the prompt"};
        }
        return {ok: true, value: {typed: typed}};
      }

      case 'press_send': {
        // In the newer layout the send button turns into the Stop control while ChatGPT answers.
        const buttons = all('send_button').filter((button) => !sel.stop_button || !button.matches(sel.stop_button));
        const button = buttons.find(usable);
        if (!button) return {ok: true, value: {sent: false, disabled: buttons.length > 0}};
        button.click();
        return {ok: true, value: {sent: true}};
      }

      case 'nudge': {
        // The page's own state may miss the input event that the editing command made, and then keeps its
        // send button disabled; one more input event, as a keyboard's, brings it in line.
        const box = promptBox();
        if (!box) return {ok: false, error: "The prompt box isn't on the page"};
        const data = String(args.prompt ?? '');
        box.dispatchEvent(new InputEvent('input', {bubbles: true, composed: true, inputType: 'insertText', data}));
        return {ok: true, value: {}};
      }

      case 'close_popup': {
        const dialog = openDialog();
        if (!dialog) return {ok: false, error: 'No pop-up is open'};
        if (args.close === true) {
          const control = closeControl(dialog);
          if (!control) return {ok: false, error: 'The pop-up has no close control'};
          control.click();
          return {ok: true, value: {pressed: 'close'}};
        }
        const name = String(args.name ?? '');
        const button = dialogButtons(dialog).find((candidate) => buttonName(candidate) === name);
        if (!button) return {ok: false, error: 'The pop-up has no button named "' + squeeze(name) + '"'};
        button.click();
        return {ok: true, value: {pressed: name}};
      }

      case 'image_shown': {
        if (!onChatGPT()) return notChatGPT;
        const src = String(args.src ?? '');
        if (!imageSources().includes(src)) return {ok: true, value: {shown: false, copy: null}};
        // The page has already downloaded the image it shows, and Chrome keeps that download in a cache
        // that only the page's own requests reach. Its bytes go to the helper as a blob: address, a copy
        // inside the browser rather than a second download. No copy when the cache lacks the image: on the
        // page's own site the cache is asked alone; on another no such request is allowed, and the page
        // downloads the image itself, as the helper would have had to.
        let copy = null;
        try {
          const sameSite = new URL(src, location.href).origin === location.origin;
          const response = await fetch(
            src,
            sameSite
              ? {credentials: 'include', cache: 'only-if-cached', mode: 'same-origin'}
              : {credentials: 'include', cache: 'force-cache'},
          );
          if (response.ok) {
            copy = URL.createObjectURL(await response.blob());
            // The helper lets the copy go once it has read it; should it never, the page does.
            setTimeout(() => URL.revokeObjectURL(copy), 60000);
          }
        } catch {
          copy = null;
        }
        return {ok: true, value: {shown: true, copy}};
      }

      case 'release_copy': {
        const copy = String(args.copy ?? '');
        if (copy.startsWith('blob:')) URL.revokeObjectURL(copy);
        return {ok: true, value: {}};
      }

      case 'fetch': {
        // The fallback for an image the helper can't fetch itself: fetched as the page, then handed
        // over as Base64 (slower: the text travels back through Chrome's script results).
        const src = String(args.src ?? '');
        if (!onChatGPT()) return notChatGPT;
        if (!imageSources().includes(src)) {
          return {ok: false, error: "That image isn't on the page", code: 'not_on_page'};
        }
        const response = await fetch(src, {credentials: 'include'});
        if (!response.ok) return {ok: false, error: 'The image download failed with HTTP ' + response.status};
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (typeof bytes.toBase64 === 'function') {
          return {ok: true, value: {data: bytes.toBase64(), size: bytes.length}};
        }
        let binary = '';
        for (let start = 0; start < bytes.length; start += 0x8000) {
          binary += String.fromCharCode.apply(null, bytes.subarray(start, start + 0x8000));
        }
        return {ok: true, value: {data: btoa(binary), size: bytes.length}};
      }

      case 'inspect': {
        if (!onChatGPT()) return notChatGPT;
        // The copy is kept for a person to read later, offline: nothing in it may run or reach the
        // network when it is opened. What loads or runs goes; an image keeps its address for reference
        // as data-src.
        const copy = document.documentElement.cloneNode(true);
        const dead =
          'script, style, noscript, template, link, base, meta[http-equiv], ' +
          'iframe, frame, frameset, object, embed, applet, portal';
        for (const el of copy.querySelectorAll(dead)) el.remove();
        const runsScript = (value) => /^\s*(javascript|vbscript|data):/i.test(value);
        for (const el of [copy, ...copy.querySelectorAll('*')]) {
          for (const attribute of Array.from(el.attributes)) {
            const name = attribute.name.toLowerCase();
            const value = attribute.value;
            if (
              name.startsWith('on') ||
              name === 'srcset' ||
              name === 'imagesrcset' ||
              name === 'poster' ||
              name === 'background' ||
              name === 'ping' ||
              name === 'formaction' ||
              (name === 'style' && /url\s*\(|image-set|@import/i.test(value))
            ) {
              el.removeAttribute(attribute.name);
            } else if (name === 'src' && !/^\s*data:image\//i.test(value)) {
              el.removeAttribute(attribute.name);
              el.setAttribute('data-src', value);
            } else if ((name === 'href' || name === 'xlink:href' || name === 'action') && runsScript(value)) {
              el.removeAttribute(attribute.name);
            } else if (
              (name === 'href' || name === 'xlink:href') &&
              el.localName !== 'a' &&
              el.namespaceURI === 'http://www.w3.org/2000/svg' &&
              !value.startsWith('#')
            ) {
              el.removeAttribute(attribute.name); // an SVG <image> or <use> would load it
            }
          }
        }
        // And should anything have been missed, the copy forbids itself every load and script.
        const head = copy.querySelector('head') || copy.insertBefore(document.createElement('head'), copy.firstChild);
        const policy = document.createElement('meta');
        policy.setAttribute('http-equiv', 'Content-Security-Policy');
        policy.setAttribute(
          'content',
          "default-src 'none'; img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'",
        );
        head.insertBefore(policy, head.firstChild);
        return {
          ok: true,
          value: {html: '<!DOCTYPE html>\n' + copy.outerHTML, url: location.href, title: document.title},
        };
      }

      default:
        return {ok: false, error: 'The helper has no page operation ' + op};
    }
  } catch (error) {
    return {ok: false, error: String((error && error.message) || error).split('\n')[0]};
  }
}
