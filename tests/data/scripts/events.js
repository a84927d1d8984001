// The test's event handlers, run at start-up after recorder.js.
//
// An answered call: the handler reads the call's domain through the REST
// API and writes what it saw back into the domain's "parm1".
system.on('call-answered', function (e) {
  system.record('call-answered', [e.user, e.domain]);
  var settings = JSON.parse(restApi({path: 'rest/domain/' + e.domain + '/settings', domain: e.domain}));
  restApi({method: 'POST', path: 'rest/domain/' + e.domain + '/settings', domain: e.domain,
           body: JSON.stringify({parm1: 'answered by ' + e.user + ' in ' + settings.name})});
});

['call-received', 'call-missed', 'call-dialed-ringing', 'call-dialed-answered', 'call-dialed-missed',
 'call-error-rejected', 'call-dialed', 'call-hungup', 'call-error-notavailable'].forEach(function (name) {
  system.on(name, function (e) { system.record(name, [e.user, e.domain, e.from, e.to]); });
});

system.on('cdr', function (e) { system.record('cdr', [e.domain, e.cdr.f, e.cdr.t]); });
system.on('counterpath', function (e) { system.record('counterpath', [e.user, e.domain, e.data]); });
system.on('zoiper', function (e) { system.record('zoiper', [e.user, e.domain, e.data]); });
system.on('google-oauth-code', function (e) { system.record('google-oauth-code', [e.user, e.domain, e.authdata]); });
system.events.dialog = function (e) {
  if (e.state.length > 0) system.record('dialog', [e.user, e.domain, e.state[0].state]);
};

// The version of this file; a reload of a changed copy tells the old one
// first.
system.version = 1;
system.off = function () { system.record('off', [system.version]); };
