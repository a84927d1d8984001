system.timezones = function (specification, parameters) {
  system.record('timezones', [specification]);
  return 'zone(' + specification + ')';
};
