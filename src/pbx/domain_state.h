#pragma once
// The state of a domain as the account's web page shows it: the accounts
// the account may monitor with their states, its messages and calls.
//
// Placeholder until that document exists (SEAMS.md): an empty
// "domain-state" document. Control half, ctrl_run_mutex held.
#include "core/str.h"

str domain_state_document(int account, bool with_messages, bool with_calls, bool with_accounts, bool as_json);
