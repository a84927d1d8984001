#pragma once
// The notices of a page: the paging group's action URL when a page starts,
// its e-mail at the start or the end of a page, and the failure notice of a
// page message that could not be played. Control half, ctrl_run_mutex
// held; the action URL's answer arrives there too.
#include <map>

#include "core/str.h"

class hoot_call;

// The named values that describe a page: caller and callee, the paging
// account, the time and the caller's location (the domain's default
// location when the caller has none).
void add_page_parameters(int primary_leg, int call, int domain, int paging_account, std::map<str, str>& parameters);
// The start notices: the begin e-mail when the group's "emailstart" is
// "start", and the action URL with the page's state.
void notify_page_start(const hoot_call& page);
// The completion of the action URL; context: the paging account.
void hoot_action_url_result(const str& context, int status, const str& body);
// The page e-mail (template "email_page.htm") in its begin or end form;
// nothing without the group's "email".
void send_page_email(const hoot_call& page, bool end);
// Reports a page message that could not be played and deletes it.
void send_page_failure_email(int domain, int message);
