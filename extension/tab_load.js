// Watching a tab load a new document, for the one command that navigates (open_chat). Chrome reports a
// navigation as status changes of the tab, some of which may come before the command knows the tab's id.

// Resolves true once the tab has started and then finished loading a new document, false on the
// timeout, and 'closed' when the tab goes away. Listening starts before the navigation so that no
// step of it is missed; the tab's id may be given later, once Chrome has made the tab.
export function watchLoad(timeoutMs) {
  const seen = new Map();
  let target = null;
  let settle;
  const done = new Promise((resolve) => {
    settle = resolve;
  });
  const finish = (outcome) => {
    chrome.tabs.onUpdated.removeListener(onUpdated);
    chrome.tabs.onRemoved.removeListener(onRemoved);
    clearTimeout(timer);
    settle(outcome);
  };
  const check = () => {
    const steps = seen.get(target);
    if (target !== null && steps && steps.complete) finish(true);
  };
  const onUpdated = (tabId, info) => {
    const steps = seen.get(tabId) || {loading: false, complete: false};
    if (info.status === 'loading') {
      steps.loading = true;
      steps.complete = false;
    } else if (info.status === 'complete' && steps.loading) {
      steps.complete = true;
    }
    seen.set(tabId, steps);
    check();
  };
  const onRemoved = (tabId) => {
    if (tabId === target) finish('closed');
  };
  chrome.tabs.onUpdated.addListener(onUpdated);
  chrome.tabs.onRemoved.addListener(onRemoved);
  const timer = setTimeout(() => finish(false), timeoutMs);
  return {
    done,
    setTarget(tabId) {
      target = tabId;
      check();
    },
    cancel() {
      finish(false);
    },
  };
}
