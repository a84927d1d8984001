#pragma once
// Giving accounts their names, and the strength of passwords and PINs under
// the system's password policy. Control half, ctrl_run_mutex held.
//
// create_user answers the new or given account id as decimal text, or an
// error key, with nothing written:
//   "invalid_user_type"  the type is not an account type
//   "no_username"        no name is left after normalising
//   "invalid_username"   a name holds a control byte or a SIP delimiter
//                        (CR, LF, quotes, "<", ">", "@", ";"), which would
//                        break the headers and URIs it ends up in
//   "user_exists"        a name is another account's, or a "+" number the
//                        caller may not hand out
// Names are stored lower-cased, numbers in the domain's global "+" form, so
// find_account finds every name it was given.
#include <vector>

#include "core/str.h"

struct web_session;

bool is_valid_user_type(const str& type);
// The form test; a name that fails is logged by create_user, not refused.
bool is_valid_account_name(const str& name);
// True when the name holds a byte that create_user refuses.
bool has_unsafe_name_byte(const str& name);
// admin: the caller acts as a system administrator; local_plus: "+" names
// need only be unique inside the domain (tenant import). With an error key,
// reason (when given) receives why in a few words that name the name, as
// the log line does ("the name \"200\" is already in use").
str create_user(int domain, int account, const std::vector<str>& names, const str& type, bool admin,
                bool local_plus, str* reason = nullptr);
// The web form's call: reads "id" and "domain" of the session and leaves
// "user_created" and "user_primary", or the error key, set to "true", and
// then the session value "refusal" holds the reason of create_user.
// A session below admin level that names an account of another domain gets
// "no_permission". Returns the account id, 0 on failure.
int create_user_for_session(web_session& session, const std::vector<str>& names, const str& type);
// An extension's "bob" (busy on busy) by the rule the start-up check applies
// to an empty one: "true" when "cfb" is "busy" (which is then emptied), else
// "false". A new extension gets it when it is made, so that its first start
// has nothing to write. save_now: the row is saved when it changed.
void fill_extension_bob(int extension_row, bool save_now);

// The score of the password's bytes that fall into the class: the class's
// size per byte that is not a step (a repeat or a neighbour of the byte
// before it).
int password_class_score(const str& password, const str& class_chars);
bool check_password_strength(const str& password);
bool check_pin_strength(const str& pin);
