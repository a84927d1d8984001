#pragma once
// Push notifications to the mobile app of an account.
//
// Placeholder until the REST API for users builds them (SEAMS.md): nothing
// is sent; each request is kept (push_notification_seam).
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Pushes the text from the sender (its name and number) to the token.
void send_push_notification(const str& token, const str& text, const str& name, const str& number);

extern std::vector<str> push_notification_seam;  // "<text> <number>"
