// The page side of the bridge, injected at document start into the top frame
// of the app's own pages. %SCHEME% and %TOKEN% are filled in by the host.
(function () {
  'use strict';
  if (window.__CORVANE__ || location.protocol !== '%SCHEME%:') return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!channel) return;
  // Taken now, before any page script could replace them.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var token = '%TOKEN%';
  // A document keeps its origin; the script is injected anew into each one.
  var origin = location.origin;

  function send(kind, body) {
    body.kind = kind;
    body.token = token;
    body.origin = origin;
    return post(stringify(body));
  }

  // The host answers every message through the reply's error text: the JSON of
  // {ok, value} or {ok, error}, or a plain refusal. A fulfilled reply means the
  // host dropped the message without an answer.
  function answer(e) {
    var text = String((e && e.message) || e);
    var reply;
    try {
      reply = parse(text);
    } catch (_) {
      throw text;
    }
    if (reply && reply.ok === true) return reply.value;
    if (reply && reply.ok === false) throw reply.error;
    throw text;
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('invoke needs a command name');
    return send('invoke', { cmd: cmd, args: args === undefined ? {} : args }).then(
      function () {
        throw 'no answer to ' + cmd;
      },
      answer);
  }

  var listeners = Object.create(null); // event -> Map(id -> handler)

  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' } }).then(function (id) {
      (listeners[event] || (listeners[event] = new Map())).set(id, handler);
      return id;
    });
  }

  function unlisten(event, id) {
    var m = listeners[event];
    if (m) m.delete(id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id }).then(function () {});
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  function deliver(event, payload) {
    var m = listeners[event];
    if (!m) return;
    m.forEach(function (handler, id) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error('listener of ' + event + ' failed', e);
      }
    });
  }

  // The host's batch: [event, payload] pairs in the order they were sent.
  function deliverAll(batch) {
    for (var i = 0; i < batch.length; i++) deliver(batch[i][0], batch[i][1]);
  }

  Object.defineProperty(window, '__CORVANE__', {
    value: Object.freeze({
      invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, __deliver: deliver, __deliverAll: deliverAll,
    }),
    configurable: false,
    writable: false,
  });

  // Links to the outside open in the user's browser, mail or telephone program.
  var external = /^(https?:|mailto:|tel:)/i;
  function openExternal(url) {
    invoke('plugin:opener|open_url', { url: url }).catch(function (e) {
      console.error('could not open ' + url, e);
    });
  }
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    if (!external.test(a.href)) return;
    e.preventDefault();
    openExternal(a.href);
  });
  window.open = function (url) {
    var href = new URL(String(url), location.href).href;
    if (external.test(href)) openExternal(href);
    return null;
  };

  send('ready', {});
})();
