// The test's answers to ACD questions the program does not know.
system.getAcdInfo = function (request, reply) {
  system.record('getAcdInfo', [request.user, request.domain, request.data]);
  // Answered later, from a timer.
  system.setTimeout(function () { reply(request.id, '{"asked":' + JSON.stringify(request.data) + '}'); }, 10);
};
