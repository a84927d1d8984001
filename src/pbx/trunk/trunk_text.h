#pragma once
// A trunk as text: one "Key: value" line per setting, ended by CR LF, after
// the comment line "# Trunk <id> in domain <name>". The password is shown
// as "********", and a line with that value leaves the stored one alone.
// Control half, ctrl_run_mutex held.
//
// Values are escaped so that every value is one line: a backslash becomes
// "\\", CR "\r" and LF "\n"; the import undoes it, so an export read back
// into the same trunk gives every cell back byte for byte. The import
// trims blanks, tabs, CR and LF around keys and values.
#include "core/str.h"

struct web_session;

// The text of the trunk; "" when it doesn't exist or the session may not
// read it.
str export_trunk_text(const web_session& session, int trunk);

// Applies the lines to the trunk; keys compare without case, unknown keys
// and "#" lines are passed over. The row is written once at the end (one
// setup command to the server half). A "Colines" line sets the CO lines to
// its list (an empty one removes them all); without one they stay. Does
// nothing for a trunk that doesn't exist or that the session may not change.
void write_trunk_settings(int trunk, const str& text, web_session& session);

// The pieces of the import, also for the fuzz target.
str escape_trunk_value(const str& value);
str unescape_trunk_value(const str& text);
// Splits one line (without its line end) into the lower-case key and the
// raw value; false for lines that carry no setting (no key, or "#").
bool split_trunk_line(const str& line, str& key, str& value);
