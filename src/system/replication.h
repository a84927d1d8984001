#pragma once
// Replication of table rows to a replication server. While
// replication_enabled is set, saved rows of persistent tables get object
// ids, and every saved row of a persistent table and every deleted row of
// a persistent or large table is reported to the two row hooks below.
//
// The hooks are where a replication transport attaches: this system ships
// none, so with nothing attached they return at once. They run on the
// control side under ctrl_run_mutex, inside the table operation.
#include <map>

#include "core/str.h"
#include "db/replication_flag.h"

// replication_enabled is true when the setting replication_server is not
// empty; computed when the settings are loaded (start-up and configuration
// restore), not on a later change of the setting.

// After a row's file is written: the table, the row, every column to its
// plain value (empty ones included) and the row's object id.
void tenant_row_saved(const str& table_name, int row, const std::map<str, str>& cells, const str& id);
// Before a row is deleted: the table, the row and its object id (empty for
// a large-table row without one).
void tenant_row_deleted(const str& table_name, int row, const str& id);

// A transport's receivers; either may be null.
struct replication_transport {
    void (*row_saved)(const str& table_name, int row, const std::map<str, str>& cells, const str& id) = nullptr;
    void (*row_deleted)(const str& table_name, int row, const str& id) = nullptr;
};
// Attaches the transport (a default-constructed one detaches).
void attach_replication_transport(const replication_transport& transport);
