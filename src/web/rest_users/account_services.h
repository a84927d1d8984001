#pragma once
// REST routes around one account: the hotel room commands, the account
// change log, the password history check, plug-and-play, the settings of
// auto attendants and IVR nodes, a conference account's schedule list, the
// calls a hunt group or an IVR node starts, and the history of the phone
// files generated for an extension.
//
// Control main thread, ctrl_run_mutex held (the REST router's caller).
#include "core/str.h"

class tcp_connection;

void rest_domain_room(tcp_connection& connection, int domain, const str& method, const str& body, const str& name,
                      const str& command, const str& ignored);
void rest_user_log(tcp_connection& connection, int account, const str& method);
void rest_user_pwhist(tcp_connection& connection, int account, const str& method, const str& query);
void rest_user_pnp(tcp_connection& connection, int account, const str& method, const str& body);
void rest_attendant_settings(tcp_connection& connection, int account, const str& method, const str& body);
void rest_ivrnode_settings(tcp_connection& connection, int account, const str& method, const str& body);
void rest_conference_list(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_generated(tcp_connection& connection, int account, const str& method, const str& body,
                         const str& query);

// Whether the text is a lower-case SHA-256 digest in hex (64 digits).
bool is_sha256_hex(const str& text);
