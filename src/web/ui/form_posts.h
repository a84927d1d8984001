#pragma once
// The web interface's form posts (and GETs of a page with parameters):
// post_file finds the form kind by its key field, in a fixed order, checks
// the session's permission, carries the kind out and answers with the page.
// Declared in web/http/later_branches.h, where the HTTP server calls it.
//
// No kind reports an error to the browser but the configuration restore: a
// refused post is answered with the same page as a successful one, the
// reason goes to the log; a refused restore is answered with its reason
// (web/ui/system_forms.h), since the page could not tell otherwise that
// nothing was restored. A post that a cross-site page sent without an
// Origin runs no form.
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;
struct web_session;

// Answers the post with the page (the session value "reg_link" for an
// empty name).
void answer_form_page(tcp_connection& connection, const str& page);
// Stores the posted "item:text" lines as the page's texts in the language
// and saves the dictionary.
void import_translations(const str& content, const str& page, const str& language);
