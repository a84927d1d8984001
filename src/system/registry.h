#pragma once
// The system settings as the core runtime and the tables read them: setting
// indexes 0 to 419, each a text.
//
// Placeholder until the settings registry exists (SEAMS.md): the values are
// held in memory only, start at the defaults of the few settings the core
// reads (log_keep = "3") and change only through ctrl_write_registry.
#include <cstdint>

#include "core/str.h"

constexpr int registry_setting_count = 420;

// The setting's current text; the empty text for an index outside 0..419.
// For the control thread.
str ctrl_read_registry(int index);

// A copy of the setting's current text, for any thread; takes no lock of
// the caller's and asserts nothing.
str registry_read_nolock(int index);

// Sets a setting's text; save asks for it to be written to the settings
// file.
void ctrl_write_registry(int index, const str& value, bool save);

// Start-up seeding of the C library generator. Nothing in this system draws
// from that generator (every random value comes from core/random.h), so
// there is nothing to seed.
void seed_random();

// The wall-clock time in whole seconds since 1970, as 32 bits.
int32_t time_seconds();
