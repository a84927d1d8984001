// Placeholder body; the action-URL sender replaces it.
#include "pbx/action_urls.h"

#include "core/recent_list.h"

action_url_record action_url_seam;

void send_action_url(int domain, const str& url, const action_url_variables& variables)
{
    if (url.is_empty())
        return;
    action_url_seam.sent++;
    action_url_seam.domain = domain;
    action_url_seam.url = url;
    action_url_seam.variables = variables;
    keep_recent(action_url_seam.all);
    action_url_seam.all.push_back({domain, url, variables});
}
