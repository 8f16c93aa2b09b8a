// The demo page itself: the server list with each server's state, progress
// and Play button, the settings the launcher sent and the last
// notification. It takes over the launcher's calls from bridge.js (which
// still records and logs each one) and shows what they say.
//
// Clicking a server selects it: the launcher then keeps that server's
// build current. With "demo": true in /control.json the page walks
// through the servers by itself: it selects the first one and, once that is
// ready, the next one that is not, and records each state it shows
// ("shown", [server, state]) for the demo's test.
(function () {
  'use strict';
  var servers = [];       // {name, displayName} in the launcher's order
  var state = {};         // server -> {state, progress, message, build, playable, profile}
  var selected = null;
  var demo = false;

  function $(id) { return document.getElementById(id); }
  function rowId(server, part) { return part + '-' + server; }

  function wrap(name, after) {
    var recorder = window[name];
    window[name] = function () {
      var result = recorder ? recorder.apply(this, arguments) : undefined;
      after.apply(this, arguments);
      return result;
    };
  }

  function info(server) {
    if (!state[server]) state[server] = { state: 'Waiting', progress: 0, message: '', build: '', playable: false };
    return state[server];
  }

  function setState(server, text) {
    var s = info(server);
    if (s.state === text) return;
    s.state = text;
    if (demo && window.demoRecord) window.demoRecord('shown', [server, text]);
    render(server);
    if (text === 'Ready' || text === 'Failed') walk();
  }

  function notify(kind, title, message) {
    var box = $('notification');
    if (!box) return;
    box.className = 'notification ' + kind;
    box.textContent = '';
    var heading = document.createElement('strong');
    heading.textContent = title || (kind === 'error' ? 'Error' : 'Notice');
    box.appendChild(heading);
    if (message) {
      var text = document.createElement('span');
      text.textContent = ' ' + message;
      box.appendChild(text);
    }
  }

  function select(server) {
    selected = server;
    servers.forEach(function (s) { render(s.name); });
    // Asking for a server's profiles selects it in the launcher.
    window.demoSend({ cmd: 'getprofiles', server: server });
  }

  // The publisher's edition signs in for each launch: with sdkuid the
  // launcher asks the SDK for a ticket and hands it to the client.
  function play(server) {
    var s = info(server);
    s.playable = false;
    setState(server, 'Starting');
    window.demoSend({ cmd: 'launchorvan', server: server, token: 'DEMO-SSO-TOKEN', refreshToken: 'DEMO-REFRESH-TOKEN',
                      settingsProfile: s.profile || '', username: 'demo-user', userId: 1, sdkuid: 'demo-user' });
  }

  // The demo's walk, once through the list: the first server, then, each
  // time the selected one is ready (or has failed), the next one that is not.
  function walk() {
    if (!demo || !servers.length) return;
    if (selected === null) {
      info(servers[0].name).visited = true;
      select(servers[0].name);
      return;
    }
    if (info(selected).state !== 'Ready' && info(selected).state !== 'Failed') return;
    for (var i = 0; i < servers.length; ++i) {
      var s = info(servers[i].name);
      if (!s.visited && s.state !== 'Ready') {
        s.visited = true;
        select(servers[i].name);
        return;
      }
    }
  }

  function render(server) {
    var s = info(server);
    var row = $(rowId(server, 'server'));
    if (!row) return;
    row.className = 'server' + (server === selected ? ' selected' : '') + ' state-' + s.state.toLowerCase();
    $(rowId(server, 'state')).textContent = s.state;
    $(rowId(server, 'build')).textContent = s.build ? 'build ' + s.build : '';
    $(rowId(server, 'bar')).style.width = Math.round(Math.max(0, Math.min(1, s.progress)) * 100) + '%';
    $(rowId(server, 'message')).textContent = s.message;
    $(rowId(server, 'play')).disabled = !s.playable;
  }

  function buildList() {
    var list = $('servers');
    list.textContent = '';
    servers.forEach(function (server) {
      var item = document.createElement('li');
      item.id = rowId(server.name, 'server');
      item.innerHTML = '<div class="head"><span class="name"></span><span class="build"></span>' +
        '<span class="state"></span><button class="play">Play</button></div>' +
        '<div class="progress"><div class="bar"></div></div><div class="message"></div>';
      item.querySelector('.name').textContent = server.displayName;
      item.querySelector('.build').id = rowId(server.name, 'build');
      item.querySelector('.state').id = rowId(server.name, 'state');
      item.querySelector('.bar').id = rowId(server.name, 'bar');
      item.querySelector('.message').id = rowId(server.name, 'message');
      var button = item.querySelector('.play');
      button.id = rowId(server.name, 'play');
      button.addEventListener('click', function (event) {
        event.stopPropagation();
        play(server.name);
      });
      item.addEventListener('click', function () { select(server.name); });
      list.appendChild(item);
      render(server.name);
    });
  }

  window.demoControlRead = function (control) { demo = !!control.demo; };

  wrap('addServers', function (list) {
    servers = list || [];
    buildList();
    walk();
  });
  wrap('setVersion', function (version) {
    var v = $('version');
    if (v) v.textContent = 'Launcher ' + version;
  });
  wrap('setClientVersion', function (server, build) {
    info(server).build = String(build);
    render(server);
  });
  wrap('updateProgress', function (server, progress, message) {
    if (!server) {
      var status = $('status');
      if (status) status.textContent = message;
      return;
    }
    // The launcher's own status stays up until the servers report.
    var line = $('status');
    if (line) line.textContent = '';
    var s = info(server);
    s.progress = progress;
    s.message = message;
    if (progress >= 1 && message === 'Ready') {
      if (s.state !== 'Running' && s.state !== 'Starting') setState(server, 'Ready');
    } else if (s.state !== 'Running') {
      setState(server, 'Updating');
    }
    render(server);
  });
  wrap('setPlayable', function (server, playable) {
    info(server).playable = !!playable && info(server).state !== 'Running';
    render(server);
  });
  wrap('processstatus', function (status) {
    if (!status || !status.server) return;
    var s = info(status.server);
    if (status.isRunning) {
      s.playable = false;
      setState(status.server, 'Running');
    } else {
      s.playable = true;
      s.message = status.crashed ? 'The client ended with code ' + status.exitCode : 'The client ended normally';
      setState(status.server, status.crashed ? 'Crashed' : 'Ended');
    }
  });
  wrap('processFailedDuringStartup', function (username, requeue) {
    notify('error', 'The game could not start', requeue ? 'It is tried again once the update is done.' : '');
    servers.forEach(function (server) {
      if (info(server.name).state === 'Starting') setState(server.name, 'Ready');
    });
  });
  // A failed update: its progress 0 came with the message just before.
  wrap('sendDownloadStatusToAnalytics', function (status) {
    if (!status || !status.server || status.type !== 'error') return;
    var s = info(status.server);
    if (s.state === 'Running') return;
    s.message = status.message || '';
    setState(status.server, 'Failed');
    render(status.server);
  });
  wrap('showError', function (title, message) { notify('error', title, message); });
  wrap('showNotification', function (title, message) { notify('info', title, message); });
  wrap('profilelist', function (server, names) {
    info(server).profile = (names && names.length) ? names[0] : '';
  });
  wrap('setSettings', function (settings) {
    var table = $('settings');
    if (!table) return;
    table.textContent = '';
    Object.keys(settings || {}).sort().forEach(function (key) {
      var row = document.createElement('tr');
      var name = document.createElement('th');
      var value = document.createElement('td');
      name.textContent = key;
      value.textContent = typeof settings[key] === 'object' ? JSON.stringify(settings[key]) : String(settings[key]);
      row.appendChild(name);
      row.appendChild(value);
      table.appendChild(row);
    });
  });
})();
