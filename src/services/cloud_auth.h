#pragma once
// Requests to an operator's web service described by a settings text (URL,
// method, headers, body with "{name}" placeholders filled from variables);
// the answer goes to the completion function with the context.
//
// Placeholder until the external service clients exist (SEAMS.md): no
// request is sent and the completion is never called; the requests are
// kept as "<domain> <settings> <context>" for tests.
#include <map>
#include <vector>

#include "core/str.h"

using cloud_auth_callback = void (*)(const str& context, int status, const str& body);

void cloud_auth_request(int domain, const str& settings, const std::map<str, str>& variables,
                        cloud_auth_callback callback, const str& context);

extern std::vector<str> cloud_auth_seam;
