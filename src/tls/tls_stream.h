#pragma once
// The client side of TLS over a byte stream, for the outbound clients of
// the network layer (the HTTP client first). The network layer sits below
// TLS, so it holds the connection state only through this interface and
// never sees its inside.
//
// The owner feeds received bytes in and writes out whatever comes back;
// application data handed over before the handshake has finished is held
// and sent once it has. Handshake and record failures are handled and
// logged inside the TLS layer; the owner only asks whether the stream
// failed. One stream belongs to one connection, used under ctrl_run_mutex.
#include "core/str.h"

class tls_connection;

// A new client-side state; null when TLS is not available.
tls_connection* tls_stream_create();
void tls_stream_destroy(tls_connection* tls);

// A new session: the state is reset, takes the TLS parameters of the
// settings, the domain whose log gets its lines, the log prefix, the server
// name (sent as SNI and checked against the certificate when check is set)
// and produces the Client Hello (take it with tls_stream_send).
void tls_stream_start_client(tls_connection* tls, int log_domain, const str& log_prefix, const str& server_name,
                             bool check_certificate);
// Application bytes in (may be empty); every byte to put on the wire out.
str tls_stream_send(tls_connection* tls, const str& data);
// Bytes from the wire in; the decrypted application data out.
str tls_stream_receive(tls_connection* tls, const str& bytes);
// The handshake has finished in both directions.
bool tls_stream_established(const tls_connection* tls);
// A fatal alert was sent or received; nothing more will flow.
bool tls_stream_failed(const tls_connection* tls);
// The name of the server's certificate: once it has arrived, the name that
// matched the server name when the check is on, else its first name; empty
// before it arrived or when no name matched.
str tls_stream_certificate_name(const tls_connection* tls);

// Whether a certificate name covers the host (RFC 6125: no case, a wildcard
// covers exactly one left-most label; the check of tls/x509.h); an address
// literal only by the same text.
bool tls_stream_name_matches(const str& certificate_name, const str& host);
