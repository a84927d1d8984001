#pragma once
// Names of a call's packet capture files.
#include "core/str.h"

// The stem of a call's capture files, "pcap/YYYYMMDD/HHMM" of the current
// time in the system's time zone; the files are "<stem>-%04x.pcap" with the
// call number. Control half.
str make_capture_file_name();
