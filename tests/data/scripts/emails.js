system.emails = {
  performance: function () { system.record('emails.performance', arguments); },
  acdstat: function (domain, account, addresses, days, period) { system.record('emails.acdstat', arguments); }
};
