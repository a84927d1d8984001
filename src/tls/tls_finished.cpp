// The master secret, the Finished messages and, in datagram mode, the
// export of the DTLS-SRTP keying material (RFC 5764 4.2).
#include "crypto/hash.h"
#include "tls/tls_connection.h"
#include "tls/tls_log.h"
#include "tls/tls_session.h"
#include "tls/tls_suites.h"

void tls_connection::compute_master_secret(const str& material)
{
    str pre_master = material.length() > 48 ? material.right(48) : material;
    tls_security_parameters& sp = security_parameters;
    sp.master_secret = prf(pre_master, "master secret", sp.client_random + sp.server_random, 48);
    log_value("Client Random", sp.client_random);
    log_value("Server Random", sp.server_random);
    log_secret("Master Secret", sp.master_secret);
    write_key_log();
}

str tls_connection::finished_verify_data(bool own)
{
    const bool client = security_parameters.is_client != 0;
    const bool server_finished = own ? !client : client;
    const char* label = server_finished ? "server finished" : "client finished";
    if (is_tls12())
        return prf_tls12(security_parameters.master_secret, str(label), sha256_digest(handshake_messages), 12);
    return prf_tls10(security_parameters.master_secret, str(label),
                     md5_digest(handshake_messages) + sha1_digest(handshake_messages), 12);
}

void tls_connection::receive_finished(const str& body)
{
    log_value("Receive Process Finished", body);
    str expected = finished_verify_data(false);
    unsigned char diff = body.length() == expected.length() ? 0 : 1;
    for (int i = 0; i < expected.length() && i < body.length(); i++)
        diff |= body.at(i) ^ expected.at(i);
    if (security_parameters.master_secret.is_empty() || diff != 0) {
        TLS_LOG(*this, 3, "Finished failed");
        send_alert(alert_decrypt_error, alert_fatal);
        return;
    }
    handshake_complete = true;
    // Only a handshake that completed is cached for resumption.
    if (!security_parameters.is_client && sessions_enabled && !resumed && !session_id.is_empty())
        store_tls_session(session_id, version, cipher_suite, security_parameters.master_secret,
                          client_certificate_name, requested_server_name);
    // The side whose Finished is still owed sends the handshake's last
    // flight; it alone answers a peer that resends (RFC 6347 4.2.4).
    last_flight_ours = finished_pending;
    if (is_dtls) {
        srtp_key_material = prf(security_parameters.master_secret, "EXTRACTOR-dtls_srtp",
                                security_parameters.client_random + security_parameters.server_random, 60);
        srtp_keys_ready = true;
        // The side that ends the handshake has nothing more to send.
        flight_ready = last_flight_ours;
    }
}

void tls_connection::send_finished()
{
    finished_pending = false;
    str verify_data = finished_verify_data(true);
    log_value("Send Finished", verify_data);
    send_handshake(20, verify_data);
}
