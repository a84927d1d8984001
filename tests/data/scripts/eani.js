// The test's emergency-location script.
system.eani = function (domain, user, callerid, flag) { system.record('eani', arguments); };
system.location = function (request) {
  system.record('location', [request.operation, request.domain, request.user || '', request.location || 0]);
};
