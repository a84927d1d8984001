// The trunk "carrier": its numbers and its outgoing headers.
function number(request) {
  trunk_record('number', [request.uri, request.from, request.settings.name]);
  return {did: request.uri, ani: '+15550100'};
}

function header(request) {
  trunk_record('header', [request.number, request.user, request.cobj.type]);
  // The script gives every header, the request URI too.
  return {
    From: {name: 'Scripted', uri: 'sip:+15550199@carrier.example'},
    To: {name: '', uri: request.uri},
    uri: request.uri
  };
}
