#pragma once
// The record of web logins in the large table "weblogin".
//
// Placeholder until the REST API core exists (SEAMS.md): nothing is
// recorded; the calls are counted.
class tcp_connection;
struct web_session;

void record_web_login(tcp_connection& connection, web_session& session, bool success);
extern int web_logins_recorded;
