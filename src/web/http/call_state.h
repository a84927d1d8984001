#pragma once
// Two plain requests of other systems: "call_state.htm" reports an
// account's call outside the system (its number and when the report
// lapses), authorised by the account's web password or the system-wide
// token; "playpage.wav" plays a file over a paging group for an account,
// authorised by its session, Basic authorization or "auth".
//
// Control main thread, ctrl_run_mutex held.
class tcp_connection;

void call_state_request(tcp_connection& connection);
void playpage_request(tcp_connection& connection);
