#pragma once
// Helpers the handshake files share; not for owners of a connection.
#include "core/str.h"
#include "tls/certificate.h"

class tls_connection;

// A hello random: the wall-clock seconds (4 bytes) and 28 random bytes.
str tls_hello_random();
// n bytes from the secure random source.
str tls_random_bytes(int n);
// The signature field of a ServerKeyExchange or CertificateVerify over
// data, made with the private key of own in the form the negotiated version
// asks for (with the signature and hash pair from TLS 1.2 on). Empty when
// own has no usable key.
str tls_sign(tls_connection& c, const certificate& own, const str& data);
