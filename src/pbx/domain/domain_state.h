#pragma once
// The state of a domain as the account's web client sees it: its voicemail
// messages, its call records and the accounts of the domain it may watch,
// each with its chat presence and current calls; as the "domain-state"
// JSON object or the "extension-information" XML document.
// Control half, ctrl_run_mutex held; it only reads.
#include "core/str.h"

str domain_state_report(int account, bool with_messages, bool with_calls, bool with_accounts, bool as_json);

// The namespace of the XML document.
extern const char extension_information_namespace[];
