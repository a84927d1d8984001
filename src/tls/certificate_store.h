#pragma once
// The certificate store: the one process-wide map of the system's
// certificates by kind and name.
//
//   "default"  at most one entry, key "default": presented for a domain
//              without a certificate of its own (the built-in RSA one until
//              an administrator stores another);
//   "domain"   a tenant's certificate with its key, by domain or wildcard
//              name ("*.example.com");
//   "server"   issuers trusted for chains that servers present;
//   "client"   issuers trusted for chains that TLS clients present.
//
// Keys are "default", or the kind, a blank and the lower-cased name. Values
// go in and out by copy. The persistent form is the table "certificates"
// (certificate_table.h), which start-up loads into the store; the store
// itself is never saved.
//
// Concurrency: no lock of its own. Every user runs on the control side
// holding ctrl_run_mutex; start-up fills the store before any listener
// opens.
#include <map>

#include "core/str.h"
#include "tls/certificate.h"

using certificate_map = std::map<str, certificate>;

// The store itself (for listings; changes go through the functions below).
certificate_map& certificate_store();

str certificate_store_key(const str& kind, const str& name);
// The entry for the name, else for "*." and each parent of it (labels
// dropped one at a time from the left, empty labels ignored), else end.
certificate_map::iterator find_certificate(const str& kind, const str& name);
bool certificate_exists(const str& kind, const str& name);
// With use_ec the built-in P-256 certificate (every DTLS connection).
// Otherwise the entry found by find_certificate, else for kind "domain" the
// "default" entry, else an empty certificate.
certificate get_certificate(const str& kind, const str& name, bool use_ec);
// Loads the texts (no chain verification whatever the kind) and stores the
// result under (kind, name), replacing an entry. An empty certificate, and
// no change, when the texts do not load.
certificate add_certificate(const str& kind, const str& name, const str& chain_text, const str& key_text);
// Removing "default" restores the built-in RSA certificate.
void remove_certificate(const str& kind, const str& name);
bool is_builtin_default_certificate();

// Reads every ".cer" file of the folder "certs" (PEM or DER, one or more
// certificates) into trusted_certificates (builtin_certificates.h); once,
// at start-up. A file that holds no certificate is logged and skipped.
void load_trusted_certificates();
