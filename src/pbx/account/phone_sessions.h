#pragma once
// Sessions for changes made from phones (the change log records the phone's
// address like a web login's), and the one display name of an address-book
// entry. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "net/connection/web_sessions.h"

// A fresh session whose only value "ipadr" is the leg's "source".
web_session make_leg_session(int leg);
// A fresh session whose only value "ipadr" is the registration's "adr".
web_session make_registration_session(int registration);
// "first name", "first", "name", else "company" (may be empty).
str get_adrbook_display_name(int row);
