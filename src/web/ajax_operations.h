#pragma once
// The web interface back end's answers to the small XML requests of its
// pages ("ajax.htm"): checks, search suggestions, the calls of a queue,
// account ids and types, templates and translations.
//
// ajax_verify_agents, ajax_verify_extension, ajax_get_user_id and
// ajax_get_user_type are real. Placeholders until the web interface back
// end exists (SEAMS.md): the suggestions, queue calls, templates and
// translations are empty documents and no service flag is known.
#include "core/str.h"

struct web_session;

str ajax_verify_agents(const str& names, const str& domain);
str ajax_verify_extension(const str& name, const str& domain);
str ajax_verify_service_flag(const str& name, const str& domain);
str ajax_suggest_extension(const str& text, const str& domain);
str ajax_suggest_attendant(const str& text, const str& domain);
str ajax_suggest_conference(const str& text, const str& domain);
str ajax_suggest_service_flag(const str& text, const str& domain);
str ajax_suggest_ivr_node(const str& text, const str& domain);
str ajax_suggest_speed_dial(const str& text, const str& domain);
str ajax_suggest_address_book(const str& text, const str& domain, const str& account);
str ajax_suggest_accounts(const str& text, const str& domain, const str& account);
str ajax_acd_calls(int queue, web_session& session, const str& f, const str& c, const str& r, const str& w);
str ajax_get_user_id(const str& domain, const str& name);
str ajax_get_user_type(const str& domain, const str& name);
str ajax_load_template(int domain, int account, const str& page, bool default_wanted, int level, bool remove);
str ajax_load_translation(const str& page, bool default_wanted, const str& language, int level);
