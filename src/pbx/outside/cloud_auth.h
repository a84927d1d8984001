#pragma once
// The action-URL request of IVR nodes and paging groups: their
// "acturl_settings" description (pbx/outside/action_urls.h gives its form)
// sent with the node's or the page's variables, the answer handed to the
// completion function with the context, later, in the control half.
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

using cloud_auth_callback = void (*)(const str& context, int status, const str& body);

// Nothing happens for empty settings; settings that cannot be sent are
// refused with a log line, and their callback is never called.
void cloud_auth_request(int domain, const str& settings, const std::map<str, str>& variables,
                        cloud_auth_callback callback, const str& context);
