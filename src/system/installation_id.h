#pragma once
// The installation identifier: a text that names this installation and
// stays the same across restarts. It is kept in "installation_id" in the
// working folder, made from the secure random source at first use. Only
// its MD5 digest leaves the system (the "system" member of call records).
// Control half.
#include "core/str.h"

const str& installation_identifier();
