// The test's billing script: answers the REST request later through its
// callback.
system.bill = function (request) {
  system.record('bill', [request.domain, request.action, request.json || '']);
  if (request.callback)
    system.setTimeout(function () { request.callback(request.id, 200, '{"plan":"flat","action":"' + request.action + '"}'); }, 10);
};
