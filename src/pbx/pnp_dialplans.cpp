// Placeholder (SEAMS.md): the provisioning dial plan file is not read yet.
#include "pbx/pnp_dialplans.h"

std::vector<std::pair<str, str>> list_pnp_dialplans(const str&)
{
    return {};
}
