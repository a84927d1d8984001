// Placeholder; see tls_stream.h and SEAMS.md.
#include "tls/tls_stream.h"

#include "core/log.h"
#include "core/text_util.h"
#include "tls/x509.h"

tls_connection* tls_stream_create()
{
    PBX_LOG(fac_tls, 2, "TLS is not available for outbound connections");
    return nullptr;
}

void tls_stream_destroy(tls_connection*)
{
}

void tls_stream_start_client(tls_connection*, int, const str&, const str&, bool)
{
}

str tls_stream_send(tls_connection*, const str&)
{
    return str();
}

str tls_stream_receive(tls_connection*, const str&)
{
    return str();
}

bool tls_stream_established(const tls_connection*)
{
    return false;
}

bool tls_stream_failed(const tls_connection* tls)
{
    return tls == nullptr;
}

str tls_stream_certificate_name(const tls_connection*)
{
    return str();
}

bool tls_stream_name_matches(const str& certificate_name, const str& host)
{
    // An address literal is matched as a whole, never by a wildcard.
    if (is_host_name(host) == 0)
        return !host.is_empty() && certificate_name.equals_nocase(host);
    return certificate_name_matches(certificate_name, host);
}
