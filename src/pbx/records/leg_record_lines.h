#pragma once
// The text-line forms of a leg record: the separated-values line of the
// record files with their names, and the "$" format string of the lines
// sent over TCP. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "pbx/records/leg_records.h"

// "$c" cdr, "$m" domain name, "$d" date and "$h" hour now in the zone, "$$"
// a "$"; any other "$x" is dropped.
str expand_cdr_file_name(const str& templ, const str& domain, const str& zone);
// The 19 fields with the separator and a LF; empty for domain 0. A field
// holding the separator, a double quote, CR or LF is quoted (RFC 4180).
str format_cdr_file_line(const leg_record& record, const str& separator);
// The heading line of the record files with the separator.
str cdr_file_heading(const str& separator);
// Appends the line to the file (trimmed name; nothing for an empty one),
// the heading first when the file is missing or empty; folders are made.
void make_leg_cdr_fields(const str& path, const str& line);
// Right-aligned in width characters; a longer text keeps its last width
// characters; width 0 leaves it alone.
str cdr_pad_field(const str& text, int width);
// The user part (a tel URI's number) of the name-addr, else the domain's
// word for "anonymous".
str cdr_party_number(int domain, const str& name_addr_text);
// Sets text to the local time now in the zone when it is empty.
void cdr_local_time_once(str& text, const str& zone);
// The line a format string gives for the leg (no LF). CR and LF in values
// become blanks, so one record stays one line.
str expand_cdr_format(const str& format_string, const leg_record& record);
