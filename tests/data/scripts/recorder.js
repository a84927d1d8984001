// The test's recorder, run first at start-up. Every script function of
// the test records its name and arguments, gives a fixed result, and
// throws instead while the test has asked it to fail. The test reads and
// steers the recorder through the guest login event, which a handler may
// answer on the waiting connection (system.reply):
//   "take"        the records so far (a JSON array of texts), then none;
//   "fail:NAME"   the function NAME throws from now on;
//   "pass:NAME"   it works again.
system.recorded = [];
system.failing = {};

system.record = function (name, args) {
  var list = [];
  for (var i = 0; i < args.length; i++) {
    var a = args[i];
    if (typeof a === 'function') list.push('function');
    else if (a instanceof Uint8Array) list.push('bytes ' + a.length);
    else list.push(a);
  }
  system.recorded.push(name + ' ' + JSON.stringify(list));
  if (system.failing[name]) throw new Error(name + ' fails on purpose');
};

system.on('guest-login', function (e) {
  if (e.data === 'take') {
    system.reply(e.id, JSON.stringify(system.recorded));
    system.recorded = [];
    return;
  }
  var order = /^(fail|pass):(.+)$/.exec(e.data);
  if (!order) return;
  if (order[1] === 'fail') system.failing[order[2]] = true;
  else delete system.failing[order[2]];
  system.reply(e.id, 'true');
});
