#pragma once
// The dial plans that plug-and-play provisioning can give to phones, from
// the provisioning file named by the setting "dialplan_description", each
// with its name in a language.
//
// Placeholder until provisioning reads that file (SEAMS.md): no dial plan
// is offered.
#include <utility>
#include <vector>

#include "core/str.h"

// {id, name} pairs in ascending id order.
std::vector<std::pair<str, str>> list_pnp_dialplans(const str& language);
