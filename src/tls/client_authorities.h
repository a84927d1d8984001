#pragma once
// The authorities a TLS server names when it asks for a client
// certificate: the DER subject names of the "client" rows of the
// certificate table (phone makers' device authorities), set at every load
// of the table and after an administrator adds or removes such a row.
//
// Control half, ctrl_run_mutex held; the handshakes read them under the
// same lock.
#include <set>

#include "core/str.h"

// Ordered by bytes, without repeats.
extern std::set<str>& client_ca_names;

void set_client_ca_names(const std::set<str>& names);

// The certificate_authorities field of a Certificate Request: a 2-byte
// length and then each name with its own 2-byte length, in order; names
// that would take the field over 65535 bytes are left out.
str client_ca_names_field();
