// Stand-in for the launcher's injected bridge, so the built page can be shown
// in a plain browser (screenshots). Pick the state with ?view=login|status|dialog.
(function () {
  'use strict';
  var view = new URLSearchParams(location.search).get('view') || 'login';
  var signedIn = {
    evt: 'status',
    loggedIn: true,
    email: 'minji.kim@tidewick.example',
    version: '0.4.1',
    root: 'C:\\Users\\minji\\Documents\\tidewick\\workspaces\\design-team\\2025-archive\\projects',
  };
  var statusFor = {
    login: null,
    status: signedIn,
    dialog: Object.assign({}, signedIn, { rejected: true }),
  };

  window.__launcher__ = {
    invoke: function () {
      return Promise.resolve(null);
    },
    listen: function (event, handler) {
      var status = statusFor[view];
      if (event === 'engine-status' && status) setTimeout(function () { handler(status); }, 30);
      return Promise.resolve(function () {});
    },
    update: {
      check: function () { return Promise.resolve(null); },
      downloadAndInstall: function () { return Promise.resolve(); },
    },
    process: {
      restart: function () { return Promise.resolve(); },
    },
  };
})();
