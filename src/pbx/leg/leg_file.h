#pragma once
// Call-leg records as lines of a separated-values text file. The file name
// and the record line come whole from the call-record writer; here only the
// header line that names the fields is added, once, to a new or empty file.
// ctrl_run_mutex held.
#include "core/str.h"

// The field names joined by the "cdr_field_seperator" setting, then CR LF.
str leg_record_header();

// 1 when the line was appended; 0 when the name is blank or the file cannot
// be written (logged by the file layer). A header that was due but could not
// be written is written again before the next line that succeeds.
int append_leg_record(const str& file_name, const str& line);
