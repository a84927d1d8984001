#pragma once
// The FTP server of phone provisioning: any user name and password, a
// current directory, passive mode over IPv4 only, SIZE and RETR of files
// generated for the path on request; no listings, no uploads.
//
// The login state lives in the control connection's params ("username",
// "cwd", "socket": the port of its passive data listener, "filename" and
// "content": the file generated last). A RETR sends on a data connection
// accepted on the control connection's own passive listener from the same
// peer address; when none is there yet, the RETR waits for one up to the
// control connection's idle time-out and then answers 425. A CWD, SIZE or
// RETR whose path would pass 4096 bytes is refused ("450 File not
// found.") and the current directory stays as it was; a command line past
// 8192 bytes is answered so once, before its line feed comes, and the rest
// of it is dropped.
//
// Control main thread (and the job thread for the wait's timer),
// ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;

// Reads at most one command line from the connection's input, carries it
// out and answers.
void ftp_on_input(tcp_connection& connection);
// The file for the path (device identification and template); "" when
// none can be made.
str ftp_generate_file(const str& path, const str& user_name, const ip_address& peer);
// A data connection was accepted: a RETR that waits for it goes on.
void ftp_data_accepted(tcp_connection& data);
// The wait of the RETR of that control connection ended without a data
// connection (timer callback).
void ftp_retr_timeout(int64_t control_id);
