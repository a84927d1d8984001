#include "sip/domain_aliases.h"

#include "core/never_destroyed.h"

namespace {

never_destroyed<std::map<str, int>> aliases_storage;

}  // namespace

std::map<str, int>& srv_domain_aliases = aliases_storage.value;
