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
// asks for (with the signature and hash pair from TLS 1.2 on: pair, or
// SHA-256 when pair is 0). Empty when own has no usable key.
str tls_sign(tls_connection& c, const certificate& own, const str& data, int pair = 0);
// Server: the signature and hash pair for our ServerKeyExchange under TLS
// 1.2 (RFC 5246 7.4.1.4.1): the first of SHA-256, SHA-384, SHA-512 and
// SHA-1 with our key's algorithm (ECDSA or RSA) that the client listed;
// SHA-1 when it sent no signature_algorithms; 0 when it listed none that
// we can make. -1 before TLS 1.2, where no pair is sent.
int tls_server_signature_pair(const tls_connection& c, bool ecdsa);
