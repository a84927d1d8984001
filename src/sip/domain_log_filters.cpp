#include "sip/domain_log_filters.h"

#include <map>

#include "system/threads.h"

namespace {

std::map<int, sip_log_filter>& domain_sip_log_filters()
{
    static std::map<int, sip_log_filter> filters;
    return filters;
}

}  // namespace

void set_domain_sip_log_filter(int domain, const str& text)
{
    srv_run_mutex.must_own("set_domain_sip_log_filter", 1);
    if (text.is_empty()) {
        domain_sip_log_filters().erase(domain);
        return;
    }
    sip_log_filter filter;
    filter.load(text);
    domain_sip_log_filters()[domain] = filter;
}

const sip_log_filter* find_domain_sip_log_filter(int domain)
{
    const auto it = domain_sip_log_filters().find(domain);
    return it == domain_sip_log_filters().end() ? nullptr : &it->second;
}

void clear_domain_sip_log_filters()
{
    domain_sip_log_filters().clear();
}
