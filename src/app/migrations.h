#pragma once
// Upgrades of stored data at start-up (the recording date upgrade is in
// app/recording_upgrade.h).

// Turns the old permission columns of accounts into groups, once: only while
// the table "groups" is empty (app/permission_migration.cpp).
void migrate_permissions_to_groups();
// The upgrades that read the retired cells the tables kept as they loaded
// (table::keep_retired_cells on): the permission columns into groups, then
// every queue's older settings; the tables then keep such cells no more.
// Start-up and the restart after a configuration restore.
void migrate_retired_cells();
