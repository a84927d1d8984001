#pragma once
// The TLS settings of the system, handed to a connection before each
// handshake: the version limits of the client side, the server side and
// DTLS, RC4, and the key-log file. Read anew at every call, so a changed
// setting holds from the next handshake on.
class tls_connection;

// The caller holds ctrl_run_mutex (every TLS owner runs on the control side).
void set_tls_parameters(tls_connection& connection);
