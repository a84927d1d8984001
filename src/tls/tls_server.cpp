// The server side of the handshake: the Client Hello with server name
// indication and resumption, the server's first flight, and the client's
// certificate, key exchange and certificate verify.
#include "core/clock.h"
#include "core/random.h"
#include "crypto/hash.h"
#include "tls/certificate_store.h"
#include "tls/client_authorities.h"
#include "tls/x509.h"
#include "tls/tls_connection.h"
#include "tls/tls_handshake.h"
#include "tls/tls_log.h"
#include "tls/tls_session.h"
#include "tls/tls_suites.h"

namespace {

// The id as its first and last 4 bytes in hex, as the log lines show it.
str short_id(const str& id)
{
    return format("%x..%x", format_arg_str(id.left(4)), format_arg_str(id.right(4)));
}

bool list_holds_suite(const str& list, const str& code)
{
    for (int i = 0; i + 1 < list.length(); i += 2)
        if (list.at(i) == code.at(0) && list.at(i + 1) == code.at(1))
            return true;
    return false;
}

} // namespace

str tls_random_bytes(int n)
{
    str out;
    random_fill(out.writable(n), static_cast<size_t>(n));
    return out;
}

str tls_hello_random()
{
    // RFC 5246 7.4.1.2: gmt_unix_time, then 28 random bytes.
    return tls_uint(time_ms::now().seconds() & 0xFFFFFFFFu, 4) + tls_random_bytes(28);
}

void tls_connection::receive_client_hello(const str& body)
{
    log_value("Receive Client Hello", body);
    int pos = 0;
    str version_bytes = read_fixed(body, pos, 2);
    int v = version_bytes.at(0) << 8 | version_bytes.at(1);
    bool refused;
    if (is_dtls) {
        refused = version_bytes.at(0) != 0xFE || v > dtls_min_version;
        if (!refused && v < dtls_max_version)
            v = dtls_max_version;
    } else {
        refused = version_bytes.at(0) != 3 || v < server_min_version;
        if (!refused && v > server_max_version)
            v = server_max_version;
    }
    if (refused) {
        TLS_LOG(*this, 7, "TLS version %d.%d is not supported", format_arg_int(version_bytes.at(0)),
                format_arg_int(version_bytes.at(1)));
        send_alert(alert_protocol_version, alert_fatal);
        return;
    }
    version = tls_uint(static_cast<uint64_t>(v), 2);
    client_hello_version = version_bytes;
    log_value("Client Hello TLS version", version);

    security_parameters.client_random = read_fixed(body, pos, 32);
    session_id = read_vector8(body, pos);
    str cookie_sent;
    if (is_dtls)
        cookie_sent = read_vector8(body, pos);
    str suites = read_vector16(body, pos);
    str compressions = read_vector8(body, pos);
    str extensions;
    if (pos < body.length())
        extensions = read_vector16(body, pos);
    if (!read_complete(body, pos) || session_id.length() > 32 || suites.length() % 2 != 0) {
        TLS_LOG(*this, 3, "Malformed client hello");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    if (compressions.find_char(0) < 0) {
        TLS_LOG(*this, 3, "Client hello without the null compression method");
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    // RFC 6347 4.2.1: a datagram server answers a Client Hello without our
    // cookie with a HelloVerifyRequest only, so that a forged source
    // address never receives a whole flight. The cookie covers the client's
    // address and hello, so the repeated hello must match the first.
    if (is_dtls) {
        str expected = dtls_cookie(version_bytes, security_parameters.client_random, session_id, suites, compressions);
        unsigned char diff = cookie_sent.length() == expected.length() ? 0 : 1;
        for (int i = 0; i < expected.length() && i < cookie_sent.length(); i++)
            diff |= cookie_sent.at(i) ^ expected.at(i);
        if (diff != 0) {
            if (!cookie_sent.is_empty())
                TLS_LOG(*this, 5, "Client hello with a wrong cookie");
            // RFC 6347 4.2.1: DTLS 1.0 in the HelloVerifyRequest whatever
            // is negotiated later; neither message enters the transcript.
            str verify = str(char(0xFE), char(0xFF)) + tls_uint(static_cast<uint64_t>(expected.length()), 1) + expected;
            log_value("Send Hello Verify Request", verify);
            flight.clear();
            version = str(char(0xFE), char(0xFF));
            // RFC 6347 4.2.1: the record takes the Client Hello's sequence
            // number, so repeated answers never reuse one.
            write_sequence[0] = read_seq_num & 0xFFFFFFFFFFFFull;
            send_handshake(3, verify);
            handshake_messages.clear();
            flight_ready = true;
            return;
        }
        flight.clear(); // the HelloVerifyRequest is not repeated any more
    }
    // RFC 7507 3: a client that retries with a lower version than it
    // supports says so; when we could have spoken a higher version than it
    // offered, someone in between forced the downgrade.
    if (list_holds_suite(suites, str(char(0x56), char(0x00)))) {
        int offered = version_bytes.at(0) << 8 | version_bytes.at(1);
        bool downgraded = is_dtls ? offered > dtls_max_version : offered < server_max_version;
        if (downgraded) {
            TLS_LOG(*this, 3, "Inappropriate fallback to version %d.%d", format_arg_int(version_bytes.at(0)),
                    format_arg_int(version_bytes.at(1)));
            send_alert(alert_inappropriate_fallback, alert_fatal);
            return;
        }
    }
    // RFC 5746 3.3: the signalling suite stands for an empty
    // renegotiation_info extension.
    if (list_holds_suite(suites, str(char(0x00), char(0xFF))))
        secure_renegotiation = true;

    peer_curves.clear();
    peer_signature_pairs.clear();
    peer_signature_algorithms_sent = false;
    str names;
    for (int at = 0; extensions.length() - at >= 4;) {
        int type = extensions.at(at) << 8 | extensions.at(at + 1);
        int n = extensions.at(at + 2) << 8 | extensions.at(at + 3);
        str data = extensions.substr(at + 4, n);
        bool whole = extensions.length() - at - 4 >= n;
        at += 4 + n;
        if (!whole) {
            TLS_LOG(*this, 3, "Malformed client hello extension %d", format_arg_int(type));
            send_alert(alert_decode_error, alert_fatal);
            return;
        }
        switch (type) {
        case 0: // server_name
            names = data.substr_from(2);
            break;
        case 10: { // supported_groups
            int list_pos = 0;
            str groups = read_vector16(data, list_pos);
            for (int i = 0; i + 1 < groups.length(); i += 2)
                peer_curves.push_back(groups.at(i) << 8 | groups.at(i + 1));
            break;
        }
        case 13: { // signature_algorithms
            int list_pos = 0;
            str pairs = read_vector16(data, list_pos);
            peer_signature_algorithms_sent = true;
            for (int i = 0; i + 1 < pairs.length(); i += 2)
                peer_signature_pairs.push_back(pairs.at(i) << 8 | pairs.at(i + 1));
            break;
        }
        case 14: // use_srtp
            if (is_dtls) {
                int use_pos = 0;
                str profiles = read_vector16(data, use_pos);
                srtp_mki = read_vector8(data, use_pos);
                // The 60 bytes of keying material fit the AES-CM profiles:
                // take the client's first of SRTP_AES128_CM_HMAC_SHA1_80
                // and _32 (RFC 5764 4.1.2).
                srtp_profile.clear();
                for (int i = 0; i + 1 < profiles.length() && srtp_profile.is_empty(); i += 2)
                    if (profiles.at(i) == 0 && (profiles.at(i + 1) == 1 || profiles.at(i + 1) == 2))
                        srtp_profile = profiles.substr(i, 2);
            }
            break;
        case 0xFF01: // renegotiation_info: empty on a first handshake
            if (data.length() != 1 || data.at(0) != 0) {
                TLS_LOG(*this, 3, "Renegotiation info on a new connection");
                send_alert(alert_handshake_failure, alert_fatal);
                return;
            }
            secure_renegotiation = true;
            break;
        default:
            break;
        }
    }

    // Server name indication (RFC 6066 3): the first host name that has a
    // certificate of its own chooses the domain.
    for (int at = 0; names.length() - at > 2 && names.at(at) == 0;) {
        int n = names.at(at + 1) << 8 | names.at(at + 2);
        str name = names.substr(at + 3, n);
        at += 3 + n;
        if (requested_server_name.is_empty())
            requested_server_name = name.to_lower();
        if (certificate_exists("domain", name)) {
            domain = name;
            TLS_LOG(*this, 7, "TLS in domain %s", format_arg_str(name));
            break;
        }
        TLS_LOG(*this, 7, "No specific certificate found for domain %s", format_arg_str(name));
    }

    if (!sessions_enabled) {
        TLS_LOG(*this, 9, "Session not enabled for client hello");
        session_id.clear();
    } else if (session_id.is_empty()) {
        TLS_LOG(*this, 9, "No session ID in client hello");
    } else {
        str suite, secret, client_name;
        if (resume_tls_session(session_id, version, requested_server_name, suite, secret, client_name) &&
            list_holds_suite(suites, suite)) {
            cipher_suite = suite;
            security_parameters.master_secret = secret;
            client_certificate_name = client_name;
            resumed = true;
            TLS_LOG(*this, 7, "Resuming session %s", format_arg_str(short_id(session_id)));
            send_server_hello();
            send_change_cipher_spec();
            perform_change_cipher_spec();
            send_finished();
            state = tls_state_wait_change_cipher_spec;
            if (is_dtls)
                flight_ready = true;
            return;
        }
        TLS_LOG(*this, 6, "Session %s not found", format_arg_str(short_id(session_id)));
        session_id.clear();
    }

    // The suite must suit the key of the certificate presented, so that is
    // chosen first.
    certificate = get_certificate("domain", domain, is_dtls);
    cipher_suite = choose_cipher_suite(suites);
    if (cipher_suite.is_empty()) {
        TLS_LOG(*this, 5, "No common cipher suite in client hello");
        send_alert(alert_handshake_failure, alert_fatal);
        return;
    }
    const bool needs_rsa = !suite_is_ecdsa(cipher_suite);
    if (certificate.chain.empty() || (needs_rsa ? certificate.rsa_d.is_empty() || certificate.rsa_n.is_empty()
                                                : certificate.ec_private_key.is_empty())) {
        TLS_LOG(*this, 3, "No certificate with a usable key for domain %s", format_arg_str(domain));
        send_alert(alert_handshake_failure, alert_fatal);
        return;
    }
    // The key with its CRT values was built once, when the certificate was
    // loaded; every handshake shares it.
    if (suite_is_rsa_key_exchange(cipher_suite))
        rsa_key = certificate.private_rsa_key();
    if (!domain.is_empty())
        TLS_LOG(*this, 7, "Received client hello for domain %s", format_arg_str(domain));

    send_server_hello();
    send_certificate();
    send_server_key_exchange();
    if (failed)
        return;
    if (is_dtls)
        send_certificate_request();
    send_server_hello_done();
    state = is_dtls ? tls_state_wait_client_certificate : tls_state_wait_client_key_exchange;
    if (is_dtls)
        flight_ready = true;
}

void tls_connection::send_server_hello()
{
    security_parameters.server_random = tls_hello_random();
    if (session_id.is_empty() && sessions_enabled)
        session_id = tls_random_bytes(32);
    str body = version + security_parameters.server_random;
    if (sessions_enabled)
        body.append(tls_uint(static_cast<uint64_t>(session_id.length()), 1) + session_id);
    else
        body.append(tls_uint(0, 1));
    body.append(cipher_suite);
    body.append(tls_uint(0, 1));
    str extensions;
    if (secure_renegotiation)
        extensions.append(str(char(0xFF), char(0x01), char(0x00), char(0x01)) + str(char(0), 1));
    if (is_dtls && !srtp_profile.is_empty())
        extensions.append(str(char(0x00), char(0x0E), char(0x00), char(0x05)) + str(char(0), char(2)) + srtp_profile +
                          str(char(0), 1));
    if (!extensions.is_empty())
        body.append(tls_uint(static_cast<uint64_t>(extensions.length()), 2) + extensions);
    log_value("Send Server Hello", body);
    send_handshake(2, body);
}

void tls_connection::send_certificate()
{
    if (security_parameters.is_client && !is_dtls) {
        send_client_certificate();
        return;
    }
    // In datagram mode both sides present the built-in P-256 certificate.
    ::certificate own = security_parameters.is_client ? get_certificate("domain", domain, true) : certificate;
    str entries;
    str names;
    for (const str& der : own.chain) {
        entries.append(tls_uint(static_cast<uint64_t>(der.length()), 3) + der);
        if (!names.is_empty())
            names.append_char(' ');
        names.append(x509_first_name(der));
    }
    TLS_LOG(*this, 7, "Sending certificate chain %s", format_arg_str(names));
    str body = tls_uint(static_cast<uint64_t>(entries.length()), 3) + entries;
    log_value("Send Certificate", body);
    send_handshake(11, body);
    if (security_parameters.is_client)
        client_certificate_sent = !own.chain.empty();
}

int tls_server_signature_pair(const tls_connection& c, bool ecdsa)
{
    if (!c.is_tls12())
        return -1;
    const int signature = ecdsa ? 3 : 1;
    // RFC 5246 7.4.1.4.1: without the extension the client takes SHA-1.
    if (!c.peer_signature_algorithms_sent)
        return 0x0200 | signature;
    for (int hash : {4, 5, 6, 2}) {
        int pair = hash << 8 | signature;
        for (int offered : c.peer_signature_pairs)
            if (offered == pair)
                return pair;
    }
    return 0;
}

// The signature of the ServerKeyExchange parameters, or of the client's
// transcript in CertificateVerify, in the form of the negotiated version:
// a signature and hash pair from TLS 1.2 on (RFC 5246 7.4.1.4.1), else MD5
// and SHA-1 for RSA and SHA-1 for ECDSA (RFC 2246, RFC 4492 5.4). Empty
// when the key is missing.
str tls_sign(tls_connection& c, const ::certificate& own, const str& data, int pair)
{
    const bool ecdsa = !own.ec_private_key.is_empty() && own.rsa_d.is_empty();
    const int hash = pair > 0 ? pair >> 8 : 4;
    auto digest = [&](bool with_info) {
        switch (hash) {
        case 2:
            return (with_info ? digest_info_sha1 : str()) + sha1_digest(data);
        case 5:
            return (with_info ? digest_info_sha384 : str()) + sha384_digest(data);
        case 6:
            return (with_info ? digest_info_sha512 : str()) + sha512_digest(data);
        case 4:
            return (with_info ? digest_info_sha256 : str()) + sha256_digest(data);
        default:
            TLS_LOG(c, 1, "No signature with hash %d", format_arg_int(hash));
            return str();
        }
    };
    str signature;
    if (ecdsa) {
        p256_key signer;
        signer.signing_key = big_integer::from_bytes(own.ec_private_key);
        str h = c.is_tls12() ? digest(false) : sha1_digest(data);
        if (!h.is_empty())
            signature = ecdsa_sign(signer, h);
    } else {
        std::shared_ptr<const ::rsa_key> key = own.private_rsa_key();
        str block = c.is_tls12() ? digest(true) : md5_digest(data) + sha1_digest(data);
        if (key && !block.is_empty())
            signature = rsa_sign_block(*key, block);
    }
    if (signature.is_empty())
        return str();
    str out;
    if (c.is_tls12())
        out = str(static_cast<unsigned char>(hash), 1) + str(char(ecdsa ? 3 : 1), 1);
    return out + tls_uint(static_cast<uint64_t>(signature.length()), 2) + signature;
}

void tls_connection::send_server_key_exchange()
{
    if (!suite_is_ecdhe(cipher_suite))
        return;
    ec_key.generate();
    str params = str(char(3), char(0), char(23)) + str(char(65), 1) + ec_key.public_key_bytes();
    str signed_part = security_parameters.client_random + security_parameters.server_random + params;
    const bool ecdsa = !certificate.ec_private_key.is_empty() && certificate.rsa_d.is_empty();
    str signature = tls_sign(*this, certificate, signed_part, tls_server_signature_pair(*this, ecdsa));
    if (signature.is_empty()) {
        TLS_LOG(*this, 1, "Cannot sign the key exchange for domain %s", format_arg_str(domain));
        send_alert(alert_internal_error, alert_fatal);
        return;
    }
    str body = params + signature;
    log_value("Send Server Key Exchange", body);
    send_handshake(12, body);
}

void tls_connection::send_certificate_request()
{
    str body = str(char(2), char(1), char(64));
    if (is_tls12())
        body.append(str(char(0), char(6), char(4), char(1)) + str(char(4), char(3), char(2), char(3)));
    // The device authorities of the certificate table, so that a peer with
    // several certificates picks one they issued.
    body.append(client_ca_names_field());
    log_value("Send Certificate Request", body);
    send_handshake(13, body);
    client_certificate_requested = true;
}

void tls_connection::send_server_hello_done()
{
    log_value("Send Hello Done", str());
    send_handshake(14, str());
}

bool tls_connection::read_certificate_chain(const str& body, std::vector<str>& chain)
{
    log_value("Receive Certificate", body);
    int pos = 0;
    str list = read_vector24(body, pos);
    int at = 0;
    while (at < list.length()) {
        str der = read_vector24(list, at);
        if (!read_complete(list, at) || !read_complete(body, pos)) {
            TLS_LOG(*this, 3, "Malformed certificate message");
            send_alert(alert_decode_error, alert_fatal);
            return false;
        }
        if (!der.is_empty())
            chain.push_back(der);
    }
    if (log_enabled(9))
        log_detail(format("Received chain with %d certificates", format_arg_int(static_cast<int>(chain.size()))));
    return true;
}

void tls_connection::receive_certificate(const str& body)
{
    std::vector<str> chain;
    if (!read_certificate_chain(body, chain))
        return;
    state = tls_state_wait_client_key_exchange;
    if (chain.empty())
        return;
    x509_certificate leaf(chain.front());
    if (!leaf.is_ec && (leaf.rsa_modulus.is_empty() || leaf.rsa_exponent.is_empty())) {
        TLS_LOG(*this, 6, "Cannot process certificate");
        send_alert(alert_unsupported_certificate, alert_fatal);
        return;
    }
    // The certificate counts only once its Certificate Verify has shown
    // that the client holds its key.
    pending_client_leaf = chain.front();
    ::certificate verified("client", chain, str());
    pending_client_name = verified.names.empty() ? str() : str(verified.names.front());
}

void tls_connection::receive_client_key_exchange(const str& body)
{
    log_value("Receive Client Key Exchange", body);
    if (suite_is_rsa_key_exchange(cipher_suite)) {
        int pos = 0;
        str encrypted = read_vector16(body, pos);
        const int k = rsa_key ? rsa_key->block_size() : 0;
        // RFC 5246 7.4.7.1: whatever is wrong with the block (length,
        // padding, version), go on with a random secret so that only the
        // Finished check fails, the same way in every case.
        str fallback = client_hello_version + tls_random_bytes(46);
        str block = encrypted.length() == k && k >= 59 ? rsa_key->private_op(encrypted) : str();
        bool good = block.length() == k && block.at(0) == 0 && block.at(1) == 2 && block.at(k - 49) == 0;
        for (int i = 2; good && i < k - 49; i++)
            good = block.at(i) != 0;
        str secret = block.right(48);
        good = good && secret.left(2) == client_hello_version;
        log_secret("Pre Master Secret", good ? secret : fallback);
        compute_master_secret(good ? secret : fallback);
    } else if (suite_is_ecdhe(cipher_suite)) {
        int pos = 0;
        str point = read_vector8(body, pos);
        str shared = p256_valid_public_key(point.bytes(), static_cast<size_t>(point.length()))
                         ? ec_key.shared_secret(point)
                         : str();
        if (shared.is_empty()) {
            TLS_LOG(*this, 1, "Remote point from client is not on the curve");
            send_alert(alert_illegal_parameter, alert_fatal);
            return;
        }
        log_secret("Pre Master Secret", shared);
        compute_master_secret(shared);
    } else {
        if (cipher_suite.is_empty())
            TLS_LOG(*this, 1, "No Cipher");
        else
            TLS_LOG(*this, 1, "Unknown Cipher %x", format_arg_str(cipher_suite));
        send_alert(alert_handshake_failure, alert_fatal);
        return;
    }
    state = pending_client_leaf.is_empty() ? tls_state_wait_change_cipher_spec : tls_state_wait_certificate_verify;
}

void tls_connection::receive_certificate_verify(const str& body)
{
    log_value("Receive Certificate Verify", body);
    // The transcript up to, not including, this message.
    int header = is_dtls ? 12 : 4;
    str transcript = handshake_messages.left(handshake_messages.length() - header - body.length());
    int pos = 0;
    int pair = -1;
    if (is_tls12()) {
        str p = read_fixed(body, pos, 2);
        pair = p.at(0) << 8 | p.at(1);
    }
    str signature = read_vector16(body, pos);
    if (!read_complete(body, pos) || signature.is_empty()) {
        TLS_LOG(*this, 3, "Malformed certificate verify");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    x509_certificate leaf(pending_client_leaf);
    bool good = false;
    bool known = true;
    if (leaf.is_ec) {
        p256_key verifier;
        str public_key = str(char(4), 1) + leaf.ec_point;
        if (pair == 0x0403 || pair == -1 || pair == 0x0203) {
            str hash = pair == 0x0403 ? sha256_digest(transcript) : sha1_digest(transcript);
            good = ecdsa_verify(verifier, public_key, hash, signature);
        } else {
            known = false;
        }
    } else {
        if (pair == 0x0401)
            good = rsa_verify_block(leaf.rsa_exponent, leaf.rsa_modulus, signature,
                                    digest_info_sha256 + sha256_digest(transcript), false);
        else if (pair == -1)
            good = rsa_verify_block(leaf.rsa_exponent, leaf.rsa_modulus, signature,
                                    md5_digest(transcript) + sha1_digest(transcript), false);
        else
            known = false;
    }
    if (!known) {
        TLS_LOG(*this, 3, "Certificate verify with signature algorithm %d that was not asked for",
                format_arg_int(pair));
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    if (!good) {
        TLS_LOG(*this, 3, "Certificate verify failed");
        send_alert(alert_decrypt_error, alert_fatal);
        return;
    }
    peer_leaf_der = pending_client_leaf;
    peer_fingerprint = tls_fingerprint(peer_leaf_der);
    if (!pending_client_name.is_empty()) {
        client_certificate_name = pending_client_name;
        if (log_enabled(9))
            log_detail(format("Client cert domain %s", format_arg_str(client_certificate_name)));
    } else {
        TLS_LOG(*this, 4, "Client certificate was present, but could not be verified and therefore was ignored");
    }
    state = tls_state_wait_change_cipher_spec;
}
