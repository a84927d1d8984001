// The test's button upgrade: a phone's model is known under its former
// name "old-" MODEL, and each former key becomes a button of the new list
// under its number.
system.oldModelName = function (vendor, model) {
  system.record('oldModelName', arguments);
  return 'old-' + model;
};

system.upgradeButtons = function (vendor, model, keys, accounts) {
  system.record('upgradeButtons', [vendor, model, keys, accounts]);
  var buttons = [];
  for (var number in keys)
    buttons.push({number: number, type: keys[number].type, parameter: keys[number].parameter,
                  label: keys[number].label + ' (' + accounts[keys[number].parameter] + ')'});
  return buttons;
};
