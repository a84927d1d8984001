// Placeholder; see acme_renew.h and SEAMS.md.
#include "script/acme_renew.h"

#include "core/recent_list.h"

std::vector<str> acme_renew_requests;

void acme_renew(const std::vector<str>& names)
{
    keep_recent(acme_renew_requests);
    acme_renew_requests.insert(acme_renew_requests.end(), names.begin(), names.end());
}
