#pragma once
// The TLS key-log file named by the setting key_log_file: started anew with
// its header line whenever the certificates are loaded; the TLS layer then
// appends one line per negotiated session. It holds key material, so it is
// written 0600, only inside the working folder and never through a symbolic
// link.
#include "core/str.h"

// The first line of the file.
extern const char* const key_log_header;

// Starts the file when the setting names one; false (logged) when the name
// is refused or the file cannot be written, true otherwise (also when no
// file is configured).
bool start_key_log_file();

// Whether the name is a relative path inside the working folder none of
// whose existing components is a symbolic link.
bool key_log_path_allowed(const str& path);

// "--key-log-address": key material is sent only to a loopback address.
bool key_log_address_allowed(const str& address_bytes);
