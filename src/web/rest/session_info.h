#pragma once
// What a GET of rest/system/session tells the browser front end: on the
// login page the language, the secure port, the app-store links, whether
// recovery and the second factor are on; once logged in also who is
// logged in and in which role, what is viewed, the domain's locale, the
// optional features and the time left on the session.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void answer_session_info(tcp_connection& connection, const str& host);
// The program's platform text ("x86_64", "aarch64", "unix").
const char* platform_text();
