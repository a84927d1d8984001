// The IVR nodes' and paging groups' entry to the one action-URL sender.
#include "pbx/outside/cloud_auth.h"

#include "pbx/outside/action_urls.h"

void cloud_auth_request(int domain, const str& settings, const std::map<str, str>& variables,
                        cloud_auth_callback callback, const str& context)
{
    send_action_request(domain, settings, variables, callback, context);
}
