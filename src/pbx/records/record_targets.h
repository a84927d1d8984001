#pragma once
// Delivery of call records ("cdr" rows) to the targets of the system
// setting soap_cdr_adr and of the domain's "cdr_adr": web services that take
// the record's JSON body by POST ("webcdr", "webcdrs") and may ask for the
// record's recordings back, and MongoDB collections ("mongodb").
//
// A web service names the recordings it wants in its answer. Only a
// recording of the record itself (its "recs" rows: same Call-ID, same
// domain) inside the working folder is sent, and only to the scheme and host
// the record went to, so that neither a tenant's receiver nor a forged
// answer can pull another file or send the credentials elsewhere. Control
// half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// One target of a list: the scheme lower-cased, the address after the first
// ":" with its leading "/" removed.
struct cdr_target {
    str scheme;
    str address;
};
// The targets of a blank-separated list, in order.
std::vector<cdr_target> cdr_split_targets(const str& list);

// A "mongodb" address with "{domain}" expanded and the defaults filled in.
struct mongodb_address {
    str host;  // "127.0.0.1" for "localhost"
    int port = 27017;
    str database;
    str collection;
};
mongodb_address cdr_mongodb_address(const str& address, const str& domain_name);

// Starts one POST of the record's JSON body.
void cdr_post_web(int domain, int cdr_row, const str& scheme, const str& address, const str& user,
                  const str& password);
