#pragma once
// Upgrades of stored data at start-up.
//
// Placeholder until the permission migration is built (SEAMS.md): nothing
// changes. The recording date upgrade is in system/recording_upgrade.h.
// Turns the old permission columns of accounts into groups, once.
void migrate_permissions_to_groups();
