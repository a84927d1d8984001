#pragma once
// Call recordings over REST: rest/system/recs, rest/domain/D/recs,
// rest/user/U/recs and rest/acd/A/recs list, count, play, annotate and
// delete the rows of the large table "recs"; rest/domain/D/import brings a
// recording made elsewhere into a domain (metadata first, then the WAV).
//
// No domain or account route reaches a row of another domain: lists are
// built from the route's domain, and playback, notes and deletion compare
// the row's "d" with it (only a system administrator plays any row).
//
// Main thread, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "db/resultset.h"

class tcp_connection;

// The handler of the four recs routes. domain and account are the route's
// ids (0 for none); query is the raw query string.
void rest_recs(tcp_connection& connection, int domain, int account, const str& method, const str& body,
               const str& query);
// rest/domain/D/import: system administrators only. A body of type exactly
// "application/json" is the metadata of a new row (answered with its
// number); any other type is the WAV file for the row named by "id".
void rest_domain_import(tcp_connection& connection, int domain, const str& method, const str& body,
                        const str& query);

// The rows a request may see: of the domain (all rows for domain 0),
// narrowed by the user filter (an extension by "e", another account by
// "a"), by what the requesting account may hear, and by the day range.
// start and end (YYYYMMDD) default to the days of the domain's oldest and
// newest rows when only one is empty; a text of another length after that
// disables the day filter.
void select_recordings(resultset& out, int domain, int account, int user_filter, str& start, str& end);
// An empty text matches every row; else a substring of "F" or "T".
bool recording_matches_text(int row, const str& text);
// Appends the row's list entry; with domain 0 the entry names the domain.
void recording_json(std::vector<str>& list, int domain, int row);
// The deletion notice of the row: the event mail `email_rec_del` of the
// row's domain and the log line "Call recording deletion".
void mail_recording_deletion(int row, const str& user, const str& device, const str& address);
