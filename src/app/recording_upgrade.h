#pragma once
// Recordings and call records written by older releases lack their local
// day (or carry "00000000"); start-up fills it in, from the call record that
// a recording belongs to and the time zone of its domain.

// Runs on the main thread during start-up, after the database load.
void upgrade_recording_dates();
