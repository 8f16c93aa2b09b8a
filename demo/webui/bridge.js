// The bridge of the demo web user interface: defines every function the
// launcher calls and records each call (name and arguments) at /record of
// the page's own server, in call order (ui.js shows them). It announces
// itself to the launcher, opens the launcher's local WebSocket when
// /control.json names a port, and runs the commands that arrive over it:
//   "cmd:<json>"  sends <json> to the launcher as a bridge command
//   "nav:<url>"   loads <url> in this page
//   "open:<url>"  opens <url> in a new window
//   "click:<id>"  clicks the page's element with that id (a button)
// Anything else is only recorded. The control object is window.demoControl
// once read; window.demoControlRead(control), when defined, runs then.
(function () {
  'use strict';
  var seq = 0;
  var chain = Promise.resolve();
  var control = {};

  function record(fn, args) {
    var entry = { seq: ++seq, fn: fn, args: Array.prototype.slice.call(args || []), page: location.pathname };
    show(entry);
    // One request after the other, so the server sees them in call order.
    chain = chain.then(function () {
      return fetch('/record', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(entry) }).catch(function () {});
    });
  }
  window.demoRecord = record;

  function show(entry) {
    var list = document.getElementById('calls');
    if (!list) return;
    var item = document.createElement('li');
    item.textContent = entry.fn + '(' + entry.args.map(function (a) { return JSON.stringify(a); }).join(', ') + ')';
    list.appendChild(item);
    var count = document.getElementById('call-count');
    if (count) count.textContent = String(list.children.length);
  }

  function send(command) {
    console.log('launcher:' + JSON.stringify(command));
  }
  window.demoSend = send;

  var recorded = ['addServers', 'setVersion', 'setClientVersion', 'sendFirstRunToAnalytics', 'processstatus',
    'processFailedDuringStartup', 'setPlayable', 'updateProgress', 'showError', 'showNotification', 'setSettings',
    'setDeviceId', 'profilelist', 'settingok', 'settingerror', 'sendDownloadStatusToAnalytics', 'websocketopened',
    'setIsLoginWindowOpen', 'sendLoginCancelledToAnalytics', 'ssoCode', 'sauthCode', 'setCompactResult',
    'sendosinformationtoanalytics', 'setDoesAppSupportLoginWidget', 'setNumberOfLauncherTypes'];
  recorded.forEach(function (name) {
    window[name] = function () { record(name, arguments); };
  });

  window.sendUserListToAnalytics = function (kind) {
    record('sendUserListToAnalytics', arguments);
    if (kind !== 'shutdown') return undefined;
    if (control.shutdownDelayMs) {
      // A page that is too busy to answer in time.
      var until = Date.now() + control.shutdownDelayMs;
      while (Date.now() < until) { /* busy */ }
    }
    return control.shutdownAnswer || { pinned: [], notPinned: [] };
  };

  window.websocketmessage = function (text) {
    record('websocketmessage', arguments);
    if (text.indexOf('cmd:') === 0) send(JSON.parse(text.slice(4)));
    else if (text.indexOf('nav:') === 0) location.href = text.slice(4);
    else if (text.indexOf('open:') === 0) window.open(text.slice(5), '_blank');
    else if (text.indexOf('click:') === 0) {
      var target = document.getElementById(text.slice(6));
      if (target) target.click();
    }
  };

  function connectChannel(done) {
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) {
      record('noWebChannel', []);
      done();
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      window.launcherSettings = channel.objects.settings;
      if (control.breakoutUrl) {
        channel.objects.settings.updateBrowserBreakoutFilterURL(control.breakoutUrl);
        record('breakoutUrlSent', [control.breakoutUrl]);
      }
      done();
    });
  }

  function start() {
    fetch('/control.json', { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .catch(function () { return {}; })
      .then(function (c) {
        control = c || {};
        window.demoControl = control;
        if (window.demoControlRead) window.demoControlRead(control);
        connectChannel(function () {
          send({ cmd: 'javascriptReady' });
          if (control.wsPort) send({ cmd: 'openwebsocket', port: control.wsPort });
        });
      });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
