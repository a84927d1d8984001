system.checksync = function (agent, reboot) {
  system.record('checksync', arguments);
  return reboot ? 'reboot' : 'check-sync';
};
