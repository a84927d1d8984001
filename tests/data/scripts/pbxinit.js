// The test's start-up hook: records that it ran.
system.record('pbxinit', []);
