#pragma once
// Upgrades of stored data at start-up (the recording date upgrade is in
// app/recording_upgrade.h).

// Turns the old permission columns of accounts into groups, once: only while
// the table "groups" is empty (app/permission_migration.cpp).
void migrate_permissions_to_groups();
