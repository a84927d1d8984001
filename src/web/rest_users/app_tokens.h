#pragma once
// One-time login tokens of the mobile and desktop apps (table "apptokens"):
// handed out by rest/domain/D/account/A/login_cred and the welcome e-mail,
// redeemed once through rest/system/token for the account's app
// credentials. Tokens never reach a log; a fingerprint does.
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "pbx/account/app_tokens.h"

class tcp_connection;

void rest_account_login_cred(tcp_connection& connection, int domain, int account, const str& method,
                             const str& query);
void rest_system_token(tcp_connection& connection, const str& method, const str& body, const str& query);
