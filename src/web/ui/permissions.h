#pragma once
// The questions every form action asks before it acts: may the session
// that posted the form change accounts, trunks or dial plans, and is a
// form's key field (or image button) present.
//
// Users and sessions still at the login level may never change these. An
// administrator (levels 0 and 1) always may; a domain administrator may act
// on the connection's own domain unless the setting (ac_dom_admin,
// trunk_dom_admin, dp_dom_admin) is "false".
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;

bool may_edit_accounts(tcp_connection& connection);
bool may_edit_trunks(tcp_connection& connection);
bool may_edit_dial_plans(tcp_connection& connection);
// Whether the connection's session is a domain administrator's in the
// connection's domain, or an administrator's.
bool is_domain_admin_of_connection(tcp_connection& connection);

// Whether the connection may change its user's own address book: the
// system's user permission usr_change_adrbook is not "false", or the
// session is an administrator's. Logs the refusal.
bool may_change_own_adrbook(tcp_connection& connection);

// The field is present with a non-empty value.
bool has_form_field(const std::map<str, str>& fields, const str& name);
// The same, or the image button's click position "<name>.x" is.
bool has_form_button(const std::map<str, str>& fields, const str& name);
