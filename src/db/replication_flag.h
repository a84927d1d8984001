#pragma once
// Whether table rows are replicated: while set, saved rows of persistent
// tables get object ids, and saved and deleted rows are reported to the row
// hooks (core/hooks.h: row_saved, row_deleted). system/replication.h says
// when it is set.
extern bool replication_enabled;
