#pragma once
// Replication of table rows to the tenant export. While replication_enabled
// is set, saved rows get object ids and every written or deleted row of a
// persistent table is reported here.
#include <map>

#include "core/str.h"

// True when the setting replication_server is not empty; computed once when
// the settings are loaded at start-up.
extern bool replication_enabled;

// After a row's file is written: the table, the row, every column to its
// plain value (empty ones included) and the row's id. Keeps nothing.
void tenant_row_saved(const str& table_name, int row, const std::map<str, str>& cells, const str& id);
// Before a row of a persistent table is deleted. Keeps nothing.
void tenant_row_deleted(const str& table_name, int row, const str& id);
