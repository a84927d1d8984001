// The stream face of tls_connection for the network layer's clients.
#include "tls/tls_stream.h"

#include "core/log.h"
#include "core/text_util.h"
#include "tls/tls_connection.h"
#include "tls/tls_parameters.h"
#include "tls/x509.h"

tls_connection* tls_stream_create()
{
    return new tls_connection();
}

void tls_stream_destroy(tls_connection* tls)
{
    delete tls;
}

void tls_stream_start_client(tls_connection* tls, int log_domain, const str& log_prefix, const str& server_name,
                             bool check_certificate)
{
    if (!tls)
        return;
    tls->reset();
    set_tls_parameters(*tls);
    tls->set_log_domain(log_domain);
    tls->set_log_prefix(log_prefix);
    tls->set_server_name(server_name);
    tls->set_check_server_certificate(check_certificate);
    tls->start_client();
}

str tls_stream_send(tls_connection* tls, const str& data)
{
    return tls ? tls->send(data) : str();
}

str tls_stream_receive(tls_connection* tls, const str& bytes)
{
    return tls ? tls->receive(bytes) : str();
}

bool tls_stream_established(const tls_connection* tls)
{
    return tls && tls->is_established();
}

bool tls_stream_failed(const tls_connection* tls)
{
    return tls == nullptr || tls->failed;
}

str tls_stream_certificate_name(const tls_connection* tls)
{
    return tls ? tls->peer_name : str();
}

bool tls_stream_name_matches(const str& certificate_name, const str& host)
{
    // An address literal is matched as a whole, never by a wildcard.
    if (is_host_name(host) == 0)
        return !host.is_empty() && certificate_name.equals_nocase(host);
    return certificate_name_matches(certificate_name, host);
}
