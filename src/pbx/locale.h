#pragma once
// Time zones, number formats and languages of the domains.
//
// Placeholder until the locale module exists (SEAMS.md): no time-zone
// table.

// Reads the time-zone table at start-up.
void load_timezones();
