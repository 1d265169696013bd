// The page's bridge to the launcher, injected at document start into the
// application's own pages (top frame only). It gives the page
// `window.__launcher__`; every call becomes one message to the launcher, and
// the launcher answers by calling `__launcher_answer__` and delivers events
// by calling `__launcher_event__`. The launcher's side of the protocol is
// src/shell/page_bridge.h.
//
// How a message travels is the one place the web views differ: WebView2's own
// message channel; under WebKit, on the application's own scheme, a POST to
// the page's own origin (src/platform/linux/gtk/web_bridge.h), which the
// launcher reads without a JavaScript engine of its own; and under WebKit
// with a script message handler (the development server's page).
(function () {
  'use strict';

  // The paths of config::kPageMessagePath and config::kPageInboxPath under
  // the scheme of config::kPageScheme (src/config/page_source.h).
  var ownScheme = 'tidewick:';
  var messagePath = '/__launcher__/message';
  var inboxPath = '/__launcher__/inbox';

  function nothing() {
    return undefined;
  }

  // post(text) sends one message; it may return a promise that rejects when
  // the message did not reach the launcher.
  function nativeChannel() {
    var native =
      (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.launcher) ||
      (window.chrome && window.chrome.webview);
    if (!native) return null;
    return function (text) {
      native.postMessage(text);
    };
  }

  // Set on the application's own scheme: starts taking the launcher's answers
  // and events from its inbox.
  var receive = null;

  function ownSchemeChannel() {
    var location = window.location;
    if (!location || location.protocol !== ownScheme || typeof window.fetch !== 'function') return null;
    var fetch = window.fetch.bind(window);
    var origin = location.protocol + '//' + location.host;

    // Each GET of the inbox is answered, once the launcher has any, with the
    // scripts it runs in the page (answers and events: a JSON array of their
    // texts, in order); the next GET follows. Each script runs as a task of
    // its own, as a script the web view runs would, so that what an answer
    // settles has taken effect before the next one. A refused GET ends it:
    // the page is not, or no longer, one the launcher serves.
    function runEach(scripts, index) {
      if (index === scripts.length) return receive();
      setTimeout(function () {
        try {
          Function(scripts[index])();
        } catch (err) {
          report(err);
        }
        runEach(scripts, index + 1);
      }, 0);
    }
    receive = function () {
      fetch(origin + inboxPath)
        .then(function (response) {
          if (!response.ok) throw new Error('the launcher refused its inbox (' + response.status + ')');
          return response.status === 204 ? '[]' : response.text();
        })
        .then(function (text) {
          runEach(JSON.parse(text), 0);
        })
        .catch(report);
    };

    // One request at a time, so that the launcher reads the messages in the
    // order they were sent.
    var last = Promise.resolve();
    return function (text) {
      var posted = last.then(function () {
        return fetch(origin + messagePath, {
          method: 'POST',
          headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
          body: text,
        }).then(function (response) {
          if (!response.ok) throw new Error('the launcher refused the message (' + response.status + ')');
        });
      });
      last = posted.catch(nothing);
      return posted;
    };
  }

  var post = nativeChannel() || ownSchemeChannel();
  if (!post || window.__launcher__) return;

  var nextId = 1;
  var pending = new Map(); // message id -> { resolve, reject }
  var listeners = new Map(); // listener id (the id of its listen message) -> { event, handler }

  function send(op, fields) {
    var id = nextId++;
    var message = Object.assign({}, fields, { id: id, op: op });
    var promise = new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      function fail(err) {
        if (pending.delete(id)) reject(String(err));
      }
      try {
        Promise.resolve(post(JSON.stringify(message))).catch(fail);
      } catch (err) {
        fail(err);
      }
    });
    return { id: id, promise: promise };
  }

  function call(op, fields) {
    return send(op, fields).promise;
  }

  function report(err) {
    if (typeof window.reportError === 'function') window.reportError(err);
    else if (typeof console !== 'undefined') console.error(err);
  }

  window.__launcher_answer__ = function (id, ok, text) {
    var waiting = pending.get(id);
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

  window.__launcher_event__ = function (event, text) {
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
  };

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
    var sent = send('listen', { event: event });
    // The listener counts from the launcher's acknowledgement on, so it never
    // sees an event emitted before it was registered there; only the first
    // listener of an event also gets what the launcher held for it before any
    // page listened, sent right after the acknowledgement.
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
  });

  Object.defineProperty(window, '__launcher__', { value: bridge, enumerable: false, writable: false, configurable: false });

  // The inbox's request waits until the launcher has something for the page:
  // started before the page has loaded, it would keep the page loading.
  // Until then, what the launcher has waits in the inbox.
  if (receive) {
    if (window.document.readyState === 'complete') setTimeout(receive, 0);
    else
      window.addEventListener('load', function () {
        setTimeout(receive, 0);
      });
  }
})();
