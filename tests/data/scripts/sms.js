// The test's SMS provider script. The provider posts received messages as
// form fields "from", "to" and "text"; a picture comes in "media"
// (base64) with its "type". Each one is handed to the account that owns
// the receiving number.
function fields(body) {
  var out = {};
  body.split('&').forEach(function (pair) {
    var at = pair.indexOf('=');
    if (at > 0)
      out[decodeURIComponent(pair.slice(0, at))] = decodeURIComponent(pair.slice(at + 1).replace(/\+/g, ' '));
  });
  return out;
}
system.sms = {
  send: function (message) { system.record('sms.send', arguments); },
  recv: function (method, path, domain, body) {
    system.record('sms.recv', arguments);
    var m = fields(body);
    if (!m.to) return;
    if (m.media) system.receiveMms(m.from, m.to, m.text, m.type, Duktape.dec('base64', m.media));
    else system.receiveSms(m.from, m.to, m.text);
  }
};
