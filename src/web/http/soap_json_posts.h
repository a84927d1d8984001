#pragma once
// SOAP envelopes (XML) and JSON documents posted to any path by other
// systems: who may post, with which authority, and the answer.
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// False when the client is not trusted: the refusal is logged, wrong Basic
// credentials count toward black-listing the client, and routing goes on
// with the request's path. Answers are SOAP's text/xml.
bool soap_post(tcp_connection& connection, const str& request, const str& body);
void json_post(tcp_connection& connection, const str& request, const str& body);
