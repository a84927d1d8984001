// Placeholder; see cloud_auth.h and SEAMS.md.
#include "services/cloud_auth.h"

#include "core/format.h"

std::vector<str> cloud_auth_seam;

void cloud_auth_request(int domain, const str& settings, const std::map<str, str>&, cloud_auth_callback,
                        const str& context)
{
    cloud_auth_seam.push_back(
        format("%d %s %s", format_arg_int(domain), format_arg_str(settings), format_arg_str(context)));
}
