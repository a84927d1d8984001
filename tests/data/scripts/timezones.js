system.timezones = function (zones, parameters) {
  system.record('timezones', [zones]);
  return 'zone(' + zones + ')';
};
