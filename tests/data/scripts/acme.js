// The test's certificate script: records, and answers a challenge.
system.acme = function (operation, name) {
  system.record('acme', arguments);
  if (operation === 'challenge') return 'key-authorization-of ' + name.split('/').pop();
};
