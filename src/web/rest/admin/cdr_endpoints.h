#pragma once
// The call records of the REST API: counting, paging, fetching and deleting
// "cdr" rows of the whole system, of a domain or of one account, and the
// calls of a domain in progress. The handlers themselves are declared with
// the other route handlers (web/rest/admin_endpoints.h); these are the
// pieces they share, which read the tables only.
//
// A Call-ID is chosen by the caller, so the leg rows ("cdre", "cdrt") of a
// record are those with its Call-ID in the record's own domain: another
// domain's call that reuses the Call-ID never lends its extensions, trunks
// or client matter code to the record.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class resultset;

// The list entry of the record row: id, call_id, ("domain" when
// with_domain), from, to, start, connect, end, rating, cmc, pcap,
// extensions, trunks. A row that does not exist gives empty texts.
str cdr_list_entry_json(int row, bool with_domain);
// Whether the record passes the filter: with an account, a leg of that
// account in the call; with a non-empty text, the text within "f" or "t".
bool cdr_matches_filter(int row, int account, const str& text);
// The non-private records of the domain (domain 0: of the system) whose
// day ("y") lies from start to end (YYYYMMDD; an empty one runs to the
// oldest or the newest record of the scope; a day that is not 8 bytes
// leaves the range out).
void select_cdr_rows(resultset& out, int domain, const str& start, const str& end);
// The body that a GET of rest_cdrs answers once the caller is admitted:
// the count, a page of entries or the entries of the ids the query names.
// account is the route's account (0: none).
str cdr_list_answer(int domain, int account, const str& query);
