// Certificates and keys arrive from TLS peers, administrators and stored
// rows: the DER, X.509, PEM and key readers, the names, the times and the
// chain check must refuse anything malformed without reading past the input
// or looping. The first byte chooses the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tls/certificate.h"
#include "tls/certificate_verify.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const str input(data + 1, int(size - 1));
    switch (data[0] % 5) {
    case 0: {
        // One DER certificate and everything read from it.
        const x509_certificate c(input);
        x509_name_values(c.subject);
        x509_common_name(c.issuer);
        x509_read_constraints(c.extensions);
        x509_unknown_critical_extension(c.extensions);
        x509_allows_purpose(c.extensions, x509_server_auth);
        x509_allows_purpose(input, x509_client_auth);
        x509_host_matches(c.subject, c.extensions, "a.example.com");
        x509_host_matches(c.subject, c.extensions, "192.0.2.1");
        asn1_time_to_ms(c.not_before);
        check_self_signature(input);
        break;
    }
    case 1: {
        // A PEM text as chain and as key (PKCS#1, PKCS#8, SEC1, JSON).
        certificate c;
        c.load("default", input, input);
        break;
    }
    case 2: {
        // A key DER as received in a TLS record or a table cell.
        certificate c("default", std::vector<str>{input}, input);
        break;
    }
    case 3: {
        // A chain of DER certificates, cut at each 0xFF 0xFE pair.
        std::vector<str> chain;
        int start = 0;
        for (int i = 0; i + 1 < input.length(); i++) {
            if (input.at(i) == 0xFF && input.at(i + 1) == 0xFE) {
                chain.push_back(input.substr(start, i - start));
                start = i + 2;
            }
        }
        chain.push_back(input.substr_from(start));
        verify_certificate_chain("server", time_ms(uint64_t(1798761600) * 1000), chain, 0, 0);
        str root;
        find_chain_root(chain, 0, 0, root);
        break;
    }
    case 4: {
        // Loose element reads, names and times.
        str rest = input;
        int tag = 0;
        while (rest.length() >= 2) {
            const int before = rest.length();
            der_read_any(rest, tag);
            if (rest.length() == before)
                break;
        }
        x509_names(input, input);
        asn1_time_to_ms(input);
        certificate_name_matches(input, "sip.example.com");
        pem_decode_blocks(input, "BEGIN CERTIFICATE", "END CERTIFICATE");
        break;
    }
    default:
        break;
    }
    return 0;
}
