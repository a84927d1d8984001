#pragma once
// The server half's own copy of the 420 system settings, fed only by the
// setting commands of the control half and read with srv_read_registry.
#include "core/str.h"

// The server half's copy of a setting; empty outside 0..419.
str srv_read_registry(int index);

// Stores one value in the copy (what the setting command's handler does
// after looking the name up); an index outside 0..419 is ignored.
void srv_store_setting(int index, const str& value);
