// The test's device application.
system.app = function (request) {
  system.record('app', [request.method, request.path, request.user, request.domain, request.username]);
  return {code: 200, 'content-type': 'text/plain', body: 'app answer for ' + request.user};
};
