// The test's SMS provider script.
system.sms = {
  send: function (message) { system.record('sms.send', arguments); },
  recv: function (method, path, domain, body) { system.record('sms.recv', arguments); }
};
