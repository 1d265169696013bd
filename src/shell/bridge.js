// The page's bridge to the launcher, injected at document start into the
// application's own pages (top frame only). It gives the page
// `window.__launcher__`; every call becomes one message to the launcher (a
// script message handler under WebKit, the web view's own message channel
// under WebView2: the one place the two differ), and
// the launcher answers by calling `__launcher_answer__` and delivers events
// by calling `__launcher_event__`. The launcher's side of the protocol is
// src/shell/page_bridge.h.
(function () {
  'use strict';

  var channel =
    (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.launcher) ||
    (window.chrome && window.chrome.webview);
  if (!channel || window.__launcher__) return;

  var nextId = 1;
  // Names this document in its messages: ids count from 1 in every document,
  // and an answer meant for the one before must not settle a call of this one.
  var doc = Date.now().toString(36) + Math.random().toString(36).slice(2);
  var pending = new Map(); // message id -> { resolve, reject }
  var listeners = new Map(); // listener id (the id of its listen message) -> { event, handler }
  // Event name -> the launcher's number of the latest of its events this
  // document has run. It goes with each saved state, so that the launcher
  // knows what a page that takes the state up has still to be sent.
  var seen = Object.create(null);

  function send(op, fields) {
    var id = nextId++;
    var message = Object.assign({}, fields, { id: id, op: op, doc: doc });
    var promise = new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
    return { id: id, promise: promise };
  }

  function call(op, fields) {
    return send(op, fields).promise;
  }

  function nothing() {
    return undefined;
  }

  function report(err) {
    if (typeof window.reportError === 'function') window.reportError(err);
    else if (typeof console !== 'undefined') console.error(err);
  }

  window.__launcher_answer__ = function (id, ok, text, to) {
    var waiting = to === undefined || to === doc ? pending.get(id) : undefined;
    if (!waiting) return;
    pending.delete(id);
    if (!ok) {
      waiting.reject(text);
      return;
    }
    var value;
    try {
      value = JSON.parse(text);
    } catch (err) {
      waiting.reject('invalid answer from the launcher');
      return;
    }
    waiting.resolve(value);
  };

  window.__launcher_event__ = function (event, text, number) {
    var payload;
    try {
      payload = JSON.parse(text);
    } catch (err) {
      return;
    }
    // Listeners added or removed by a handler take effect from the next event.
    Array.from(listeners.values()).forEach(function (listener) {
      if (listener.event !== event) return;
      try {
        listener.handler(payload);
      } catch (err) {
        report(err);
      }
    });
    if (typeof number === 'number') seen[event] = number;
  };

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
    var sent = send('listen', { event: event });
    // The listener counts from the launcher's acknowledgement on, so it never
    // sees an event emitted before it was registered there; only a
    // document's first listener of an event also gets, sent right after the
    // acknowledgement, what the launcher held for it before any page
    // listened, or else the latest one unless the state the document took up
    // had seen it.
    return sent.promise.then(function () {
      listeners.set(sent.id, { event: event, handler: handler });
      return function unlisten() {
        if (!listeners.delete(sent.id)) return;
        call('unlisten', { event: event, listener: sent.id }).catch(nothing);
      };
    });
  }

  var bridge = Object.freeze({
    invoke: function (command, args) {
      return call('invoke', { command: command, args: args === undefined ? {} : args });
    },
    listen: listen,
    emit: function (event, payload) {
      return call('emit', { event: event, payload: payload === undefined ? null : payload }).then(nothing);
    },
    update: Object.freeze({
      check: function () {
        return call('update.check', {});
      },
      // Installs what the check that answered `update` found.
      downloadAndInstall: function (update) {
        return call('update.downloadAndInstall', { offer: update ? update.offer : undefined }).then(nothing);
      },
    }),
    process: Object.freeze({
      restart: function () {
        return call('process.restart', {}).then(nothing);
      },
    }),
    page: Object.freeze({
      saveState: function (state) {
        return call('page.saveState', { state: state === undefined ? null : state, seen: seen }).then(nothing);
      },
      restoreState: function () {
        return call('page.restoreState', {});
      },
    }),
  });

  Object.defineProperty(window, '__launcher__', { value: bridge, enumerable: false, writable: false, configurable: false });
})();
