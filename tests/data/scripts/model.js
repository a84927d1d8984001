// The test's phone models: a phone of vendor "Acme" asks for
// "<MAC>.cfg" and says "AcmePhone" in its User-Agent.
function getVendorModelTftp(file, second) {
  system.record('getVendorModelTftp', arguments);
  var m = /(^|\/)([0-9a-fA-F]{12})\.cfg$/.exec(file);
  if (m) return {vendor: 'Acme', model: 'P1', version: '1.0', mac: m[2].toUpperCase(), response: 'acme.cfg'};
}

function getVendorModelHttp(mac, agent) {
  system.record('getVendorModelHttp', arguments);
  if (agent.indexOf('AcmePhone') === 0) return {vendor: 'Acme', model: 'P1', version: '2.0'};
}

function getButtons(vendor, model, flag) {
  system.record('getButtons', arguments);
  return {vendor: vendor, model: model, keys: 4};
}

function getVendorAndModels() {
  system.record('getVendorAndModels', arguments);
  return '{"Acme":["P1","P2"]}';
}

// A phone of the test's DHCP requests says "acme-phone" as its vendor
// class; one that subscribes to its profile announces vendor "acme", and
// the script names it anew.
function getVendorModelDhcp(mac, vci, hostname, address) {
  system.record('getVendorModelDhcp', arguments);
  if (vci === 'acme-phone') return {vendor: 'Acme', model: 'D1', version: '4.0'};
}

function getVendorModelSip(vendor, model, version, mac) {
  system.record('getVendorModelSip', arguments);
  if (vendor === 'acme') return {vendor: 'Acme', model: 'S1', version: '3.' + version};
}
