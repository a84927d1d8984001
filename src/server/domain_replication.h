#pragma once
// The domains and their alias names, copied to the server half (command 46),
// which recognises its own domains by them.
#include <map>

#include "core/str.h"
#include "sip/domain_aliases.h"

// Posts every row of "domains" with the names of its "domain_alias" rows.
// Control half: at start and after a domain or an alias changed.
void replicate_domains();

// Handler of command 46: replaces srv_domain_aliases as a whole. A group
// without a domain number, or with 0, is ignored; a name listed by two
// groups belongs to the later one.
void soap_replicate_domains(const str& value);
