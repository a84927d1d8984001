#pragma once
// Verification of certificate chains received over TLS: each certificate is
// within its validity and signed by the next one up, every issuer is a CA
// allowed to issue at that depth, and the chain ends at a certificate the
// system trusts: a store entry of the same kind ("server" or "client") or
// the one trusted intermediate. Host names are the TLS client's check
// (certificate::matches_host), not this one.
//
// No state of its own; every call parses what it needs again. Runs on the
// control side under ctrl_run_mutex, as the store does.
#include <vector>

#include "core/clock.h"
#include "core/str.h"

class certificate;

// 0 when the certificate at position and everything above it are accepted,
// -1 otherwise. Callers start at position 0, depth 0. An issuer taken from
// the trusted intermediate is appended to chain (pass a working copy).
int verify_certificate_chain(const str& kind, time_ms now, std::vector<str>& chain, int position, int depth);

// True when the certificate's signature verifies with its own public key.
bool check_self_signature(const str& der);

// The name values of the topmost issuer reachable from the certificate's
// chain; root receives the DER of the topmost certificate found. Neither
// signatures nor validity are checked.
str chain_root_name(const certificate& cert, str& root);
str find_chain_root(const std::vector<str>& chain, int position, int depth, str& root);

// The clock is taken as not yet set before this instant (22 May 2018
// 05:08:40 UTC): validity is not checked then.
constexpr uint64_t certificate_clock_set_seconds = 1526965720;
