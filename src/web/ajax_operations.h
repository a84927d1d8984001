#pragma once
// The answers to the small background requests of the web pages
// ("ajax.htm"): name checks, search suggestions, the calls of a queue,
// account ids and types, page templates and page translations. Each
// returns the text the HTTP server sends (XML documents that begin with the
// XML declaration and CR LF; the id and type lookups are plain text).
// Values from the tables are XML-escaped.
//
// Main thread, ctrl_run_mutex held. domain is the request's domain id as
// decimal text.
#include <cstddef>

#include "core/str.h"

struct web_session;

str xml_verify_agents(const str& names, const str& domain);
str xml_verify_extension(const str& name, const str& domain);
str xml_verify_service_flag(const str& name, const str& domain);
str xml_suggest_extension(const str& text, const str& domain);
str xml_suggest_attendant(const str& text, const str& domain);
str xml_suggest_conference(const str& text, const str& domain);
str xml_suggest_service_flag(const str& text, const str& domain);
str xml_suggest_ivr_node(const str& text, const str& domain);
str xml_suggest_speed_codes(const str& text, const str& domain);
// account: the session's account id as text.
str xml_suggest_adrbook(const str& text, const str& domain, const str& account);
str xml_suggest_accounts(const str& text, const str& domain, const str& account);
// The queue's calls, built at most once in 4.5 to 5 seconds per queue.
str ajax_acd_calls(int queue, web_session& session, const str& f, const str& c, const str& r, const str& w);
str get_user_id_by_name(const str& domain, const str& name);
str get_user_type_by_name(const str& domain, const str& name);
// request_domain: the connection's domain; the session may only name
// another domain or an account of another domain at an administrator
// level.
str xml_load_template(web_session& session, int request_domain, int domain, int account, const str& page,
                      bool default_wanted, bool remove);
str xml_load_translation(const str& page, bool default_wanted, const str& language, int level);
// The display text of an account from its type's table.
str get_typed_account_display(int account);

// For the memory report: the entries of the queue answer cache, and of the
// agents' (which nothing fills).
size_t count_ajax_acd_calls();
size_t count_ajax_acd_agents();
