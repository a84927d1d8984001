#include "system/replication.h"

bool replication_enabled = false;

// Placeholders until the tenant export exists: they work out nothing and
// keep nothing, which is all the tables rely on.
void tenant_row_saved(const str&, int, const std::map<str, str>&, const str&) {}

void tenant_row_deleted(const str&, int, const str&) {}
