// What every trunk script of the test shares.
function trunk_record(name, args) { system.record(name, args); }
