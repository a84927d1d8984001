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
