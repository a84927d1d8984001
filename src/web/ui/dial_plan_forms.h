#pragma once
// The dial-plan page (one plan's name, global flag and ordered entries,
// row by row or from a ";"-separated text) and the trunk page (one trunk's
// settings as text). A plan, entry or trunk of another domain is never
// touched; an entry routes only to a trunk of the session's domain, a
// global one or "-", "+", "*".
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

struct web_session;

void save_dial_plan_form(web_session& session, const std::map<str, str>& fields, bool administrator);
void save_trunk_form(web_session& session, const std::map<str, str>& fields, bool administrator);
// "dialplandel" and "dialentrydel" for the connection's domain.
void delete_dial_plan_of_domain(int domain, int plan);
void delete_dial_plan_entry_of_domain(int domain, int entry);
