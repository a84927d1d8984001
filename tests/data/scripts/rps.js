system.rps = function (action, mac, domain, http, https) { system.record('rps', arguments); };
