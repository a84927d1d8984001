// The test's caller-ID lookup: names the caller a little later.
system.lookup = function (request, done) {
  system.record('lookup', [request.domain, request.provider, request.ani, request.did]);
  system.setTimeout(function () { done({score: 7, 'from-display': 'Looked Up'}); }, 10);
};
