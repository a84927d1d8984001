#pragma once
// The certificates an installation makes for itself. The default RSA
// certificate and the DTLS certificate that ship in the program text have
// their private keys in every copy of the program, so at its first start an
// installation replaces them: a new key and a self-signed certificate each,
// kept in the settings file (the key encrypted), which then stand where the
// shipped texts stood (tls_default_chain and tls_default_key,
// tls_ec_certificate and tls_ec_key; see tls/builtin_certificates.h).
//
// The default certificate names the machine's host name and "localhost"
// and every address of its interfaces; a certificate an operator stores as
// "default" or for a domain (table "certificates") is presented instead.
//
// Start-up, control side, ctrl_run_mutex held, before
// load_default_certificates.
#include <vector>

#include "core/str.h"

// Makes and saves what is missing; an installation slot that holds a text
// (made earlier, or an operator's) is kept.
void make_installation_certificates();

// What the default certificate names: the host name (when it has one) and
// "localhost", and the interfaces' addresses as raw bytes (IPv4 and IPv6,
// loopback included, link-local IPv6 left out).
void installation_names(std::vector<str>& dns_names, std::vector<str>& addresses);
