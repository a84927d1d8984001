#pragma once
// Upgrades of stored data at start-up.
//
// Placeholder until the migrations are built (SEAMS.md): nothing changes.

// Gives old recordings their local recording date.
void upgrade_recording_dates();
// Turns the old permission columns of accounts into groups, once.
void migrate_permissions_to_groups();
