// The TLS record layer and handshake parser with untrusted bytes: the first
// byte chooses who receives the rest (a fresh server, a client that sent
// its hello, the DTLS forms, an established connection, or one handshake
// handler directly).
#include <cstddef>
#include <cstdint>

#include "core/str.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/tls_connection.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

void configure(tls_connection& c)
{
    c.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "true", "");
}

// A server and a client that finished a handshake with each other, made
// once; every input works on copies.
struct established {
    tls_connection client;
    tls_connection server;
    established()
    {
        configure(client);
        configure(server);
        client.set_check_server_certificate(false);
        client.start_client();
        for (int round = 0; round < 10; round++) {
            str a = client.send(str());
            str b = server.send(str());
            if (a.is_empty() && b.is_empty())
                break;
            server.receive(a);
            client.receive(b);
        }
    }
};

established& pair()
{
    static established* p = [] {
        load_default_certificates();
        return new established();
    }();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    established& ready = pair();
    const int mode = data[0] % 12;
    str rest(reinterpret_cast<const unsigned char*>(data + 1), static_cast<int>(size - 1));
    tls_connection c;
    configure(c);
    switch (mode) {
    case 0: // a server meeting a stranger
        c.receive(rest);
        c.send(str());
        break;
    case 1: // a client after its hello
        c.set_check_server_certificate(false);
        c.start_client();
        c.receive(rest);
        c.send(str());
        break;
    case 2: // a DTLS server
        c.enable_dtls();
        c.receive_dtls(rest);
        c.take_flight();
        break;
    case 3: // a DTLS client
        c.enable_dtls();
        c.start_dtls(true);
        c.receive_dtls(rest);
        c.take_flight();
        break;
    case 4: { // protected records on an established connection
        tls_connection server = ready.server;
        server.receive(rest);
        server.send(str("reply"));
        tls_connection client = ready.client;
        client.receive(rest);
        break;
    }
    case 5: // a Client Hello body
        c.receive_client_hello(rest);
        break;
    case 6: { // a Server Hello, then the server's certificate
        c.set_check_server_certificate(false);
        c.start_client();
        c.receive_server_hello(rest);
        c.receive_server_certificate(rest);
        break;
    }
    case 7: { // a Server Key Exchange against the real server certificate
        tls_connection client = ready.client;
        client.state = tls_state_wait_server_key_exchange;
        client.receive_server_key_exchange(rest);
        break;
    }
    case 8: { // the client's certificate, key exchange and verify
        tls_connection server = ready.server;
        server.state = tls_state_wait_client_certificate;
        server.receive_certificate(rest);
        server.receive_client_key_exchange(rest);
        server.receive_certificate_verify(rest);
        break;
    }
    case 9: { // a Certificate Request, then the client's answer
        tls_connection client = ready.client;
        client.receive_certificate_request(rest);
        client.send_client_certificate();
        break;
    }
    case 10: // handshake framing
        c.parse_handshake(rest);
        break;
    case 11: // DTLS handshake fragments
        c.is_dtls = true;
        c.parse_dtls_handshake(rest);
        break;
    default:
        break;
    }
    return 0;
}
