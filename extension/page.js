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
    const first = (name) => all(name)[0] || null;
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
    // The finished images' addresses, in page order, each once (ChatGPT may show one image twice).
    // Pages and images are handed over only from ChatGPT's own pages, never from wherever else the tab
    // may have gone (the sign-in service included).
    const onChatGPT = () => location.origin === args.site;
    const NOT_CHATGPT = "The ChatGPT tab isn't showing ChatGPT's pages";
    // Nothing is read or touched on any other site; a look may read the sign-in service's page.
    if (!onChatGPT() && !(args.signIn && location.origin === args.signIn)) return {ok: false, error: NOT_CHATGPT};
    const imageSources = () => {
      const seen = new Set();
      for (const img of all('final_image')) {
        const src = img.currentSrc || img.src;
        if (src) seen.add(src);
      }
      return Array.from(seen);
    };

    switch (op) {
      case 'look': {
        const box = first('prompt_box');
        const assistants = all('assistant_message');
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
            reply_text: assistants.length ? textOf(assistants[assistants.length - 1]).trim() : '',
            images: imageSources(),
            alert_text: alerts.join('\n'),
            dialog_buttons: dialogButtons(dialog).map(buttonName),
            dialog_close: closeControl(dialog) !== null,
          },
        };
      }

      case 'type': {
        const box = first('prompt_box');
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
        const button = all('send_button').find(usable);
        if (!button) return {ok: true, value: {sent: false}};
        button.click();
        return {ok: true, value: {sent: true}};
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
        if (!onChatGPT()) return {ok: false, error: NOT_CHATGPT};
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
        if (!onChatGPT()) return {ok: false, error: NOT_CHATGPT};
        if (!imageSources().includes(src)) return {ok: false, error: "That image isn't on the page"};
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
        if (!onChatGPT()) return {ok: false, error: NOT_CHATGPT};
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
