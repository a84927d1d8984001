// The client side of the handshake: the Client Hello (again after a DTLS
// Hello Verify Request), the checks on the server's hello, certificate and
// signed key exchange, and the client's second flight.
#include <arpa/inet.h>

#include <vector>

#include "core/random.h"
#include "crypto/hash.h"
#include "tls/certificate_store.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "tls/tls_connection.h"
#include "tls/tls_handshake.h"
#include "tls/tls_log.h"
#include "tls/tls_suites.h"

namespace {

// A DTLS server presents a P-256 certificate, so a datagram client offers
// the ECDHE suites under DTLS 1.0 too.
bool ecdhe_allowed(const tls_connection& c)
{
    return c.is_dtls || c.client_max_version > 0x0302;
}

str offered_suites(const tls_connection& c)
{
    str list;
    auto add = [&](int code) { list.append(str(char(code >> 8), char(code & 0xFF))); };
    if (ecdhe_allowed(c)) {
        if (c.is_dtls) {
            add(0xC009);
            add(0xC00A);
        }
        add(0xC02F);
        add(0xC013);
        add(0xC027);
        add(0xC014);
    }
    add(0x002F);
    add(0x0035);
    if (c.allow_rc4) {
        add(0x0004);
        add(0x0005);
    }
    return list;
}

// The signature and hash pairs of our signature_algorithms extension.
const int tls_signature_pairs[] = {0x0401, 0x0501, 0x0201};
const int dtls_signature_pairs[] = {0x0401, 0x0403, 0x0203};

bool pair_offered(const tls_connection& c, int pair)
{
    for (int p : c.is_dtls ? dtls_signature_pairs : tls_signature_pairs)
        if (p == pair)
            return true;
    return false;
}

str two_bytes(int value)
{
    return str(char(value >> 8), char(value & 0xFF));
}

bool is_ip_literal(const str& host)
{
    unsigned char raw[16];
    str text = host + nul_str;
    return inet_pton(AF_INET, text.data(), raw) == 1 || inet_pton(AF_INET6, text.data(), raw) == 1 ||
           host.at(0) == '[';
}

} // namespace

void tls_connection::start_client()
{
    security_parameters.is_client = 1;
    state = tls_state_wait_server_hello;
    send_client_hello();
}

void tls_connection::send_client_hello()
{
    str extensions;
    // RFC 6066 3: no literal IP address as a server name.
    if (!server_name.is_empty() && !is_ip_literal(server_name)) {
        int n = server_name.length();
        extensions.append(two_bytes(0) + two_bytes(n + 5) + two_bytes(n + 3) + str(char(0), 1) + two_bytes(n) +
                          server_name);
    }
    extensions.append(two_bytes(13) + two_bytes(8) + two_bytes(6));
    for (int pair : is_dtls ? dtls_signature_pairs : tls_signature_pairs)
        extensions.append(two_bytes(pair));
    extensions.append(two_bytes(11) + two_bytes(2) + str(char(1), char(0)));
    extensions.append(two_bytes(10) + two_bytes(4) + two_bytes(2) + two_bytes(23));
    // RFC 5746 3.4: the empty renegotiation_info of an initial handshake, so
    // that a server can tell we never accept an unsafe renegotiation.
    extensions.append(two_bytes(0xFF01) + two_bytes(1) + str(char(0), 1));
    if (is_dtls)
        extensions.append(two_bytes(14) + two_bytes(7) + two_bytes(4) + two_bytes(1) + two_bytes(2) + str(char(0), 1));

    if (is_dtls)
        version = dtls_max_version > 0xFEFD ? two_bytes(0xFEFF) : two_bytes(0xFEFD);
    else
        // The highest version allowed (RFC 5246 E.1), TLS 1.1 included.
        version = two_bytes(client_max_version >= 0x0303 ? 0x0303 : client_max_version < 0x0301 ? 0x0301
                                                                                              : client_max_version);
    offered_version = version;
    // RFC 6347 4.2.1: the hello that answers a HelloVerifyRequest repeats
    // the first one, random included, apart from the cookie.
    if (!is_dtls || cookie.is_empty() || security_parameters.client_random.is_empty())
        security_parameters.client_random = tls_hello_random();

    str suites = offered_suites(*this);
    str body = version + security_parameters.client_random + tls_uint(static_cast<uint64_t>(session_id.length()), 1) +
               session_id;
    if (is_dtls)
        body.append(tls_uint(static_cast<uint64_t>(cookie.length()), 1) + cookie);
    body.append(two_bytes(suites.length()) + suites + str(char(1), char(0)));
    body.append(two_bytes(extensions.length()) + extensions);
    log_value("Send Client Hello", body);
    send_handshake(1, body);
}

void tls_connection::receive_hello_request(const str& body)
{
    log_value("Receive Hello Request", body);
    if (state == tls_state_connected)
        send_alert(alert_no_renegotiation, alert_warning);
}

void tls_connection::receive_hello_verify_request(const str& body)
{
    log_value("Receive Hello Verify Request", body);
    int pos = 0;
    str server_version = read_fixed(body, pos, 2);
    str new_cookie = read_vector8(body, pos);
    if (!read_complete(body, pos)) {
        TLS_LOG(*this, 3, "Malformed hello verify request");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    if ((server_version.at(0) << 8 | server_version.at(1)) <= 0x0300) {
        TLS_LOG(*this, 3, "Version not supported");
        send_alert(alert_protocol_version, alert_fatal);
        return;
    }
    cookie = new_cookie;
    flight.clear(); // the new Client Hello replaces the first
    send_client_hello();
    flight_ready = true;
}

void tls_connection::receive_server_hello(const str& body)
{
    log_value("Receive Server Hello", body);
    int pos = 0;
    str v_bytes = read_fixed(body, pos, 2);
    str server_random = read_fixed(body, pos, 32);
    str new_session_id = read_vector8(body, pos);
    str suite = read_fixed(body, pos, 2);
    str compression = read_fixed(body, pos, 1);
    str extensions;
    if (pos < body.length())
        extensions = read_vector16(body, pos);
    if (!read_complete(body, pos) || new_session_id.length() > 32) {
        TLS_LOG(*this, 3, "Malformed server hello");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    int v = v_bytes.at(0) << 8 | v_bytes.at(1);
    int offered = offered_version.at(0) << 8 | offered_version.at(1);
    // Older than allowed, or newer than offered (RFC 5246 7.4.1.3).
    bool refused = is_dtls ? v_bytes.at(0) != 0xFE || v > dtls_min_version || v < offered
                           : v_bytes.at(0) != 3 || v < client_min_version || v > offered;
    if (refused) {
        TLS_LOG(*this, 3, "Version not supported or enabled");
        send_alert(alert_protocol_version, alert_fatal);
        return;
    }
    version = v_bytes;
    security_parameters.server_random = server_random;
    session_id = new_session_id;
    str offered_list = offered_suites(*this);
    bool suite_offered = false;
    for (int i = 0; i + 1 < offered_list.length(); i += 2)
        suite_offered = suite_offered || offered_list.substr(i, 2) == suite;
    // The ECDHE suites with a SHA-1 MAC hold under TLS 1.0 and 1.1 as well
    // (RFC 4492), so a server that speaks only those may choose them; the
    // GCM and SHA-256 suites exist from TLS 1.2 on (RFC 5246, RFC 5289).
    const int code = suite.at(0) << 8 | suite.at(1);
    const bool needs_tls12 = code == 0xC02F || code == 0xC027;
    if (!suite_offered || compression.at(0) != 0 || (needs_tls12 && !is_tls12() && !is_dtls)) {
        TLS_LOG(*this, 3, "Server chose cipher suite %x that was not offered", format_arg_str(suite));
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    cipher_suite = suite;
    for (int at = 0; extensions.length() - at >= 4;) {
        int type = extensions.at(at) << 8 | extensions.at(at + 1);
        int n = extensions.at(at + 2) << 8 | extensions.at(at + 3);
        str data = extensions.substr(at + 4, n);
        bool whole = extensions.length() - at - 4 >= n;
        at += 4 + n;
        if (!whole) {
            TLS_LOG(*this, 3, "Malformed server hello extension %d", format_arg_int(type));
            send_alert(alert_decode_error, alert_fatal);
            return;
        }
        // RFC 5746 3.4: on an initial handshake the server's
        // renegotiation_info must be empty.
        if (type == 0xFF01 && data != str(char(0), 1)) {
            TLS_LOG(*this, 3, "Server sent a non-empty renegotiation_info");
            send_alert(alert_handshake_failure, alert_fatal);
            return;
        }
        if (type == 14 && is_dtls) {
            int use_pos = 0;
            str profiles = read_vector16(data, use_pos);
            srtp_mki = read_vector8(data, use_pos);
            srtp_profile = profiles.left(2);
            if (profiles.length() != 2 || profiles.at(0) != 0 || (profiles.at(1) != 1 && profiles.at(1) != 2)) {
                TLS_LOG(*this, 3, "Server chose an SRTP profile that was not offered");
                send_alert(alert_illegal_parameter, alert_fatal);
                return;
            }
        }
    }
    state = tls_state_wait_server_certificate;
}

void tls_connection::receive_server_certificate(const str& body)
{
    std::vector<str> chain;
    if (!read_certificate_chain(body, chain))
        return;
    if (chain.empty()) {
        TLS_LOG(*this, 8, "No certificates available");
        send_alert(alert_unknown_ca, alert_fatal);
        return;
    }
    const bool check = check_server_certificate && !is_dtls;
    ::certificate c(check ? "server" : "default", chain, str());

    if (!is_dtls) {
        peer_name.clear();
        str tried;
        if (check && !server_name.is_empty() && !c.names.empty()) {
            // RFC 6125 6.4: the subjectAltName DNS names, or the common
            // names only when there are none; addresses against iPAddress.
            for (const str& name : x509_reference_names(c.subject, c.extensions)) {
                if (!tried.is_empty())
                    tried.append_char(' ');
                tried.append(name);
                if (certificate_name_matches(name, server_name)) {
                    TLS_LOG(*this, 8, "Certificate name %s matches", format_arg_str(name));
                    peer_name = name;
                    break;
                }
            }
            if (peer_name.is_empty() && c.matches_host(server_name)) {
                TLS_LOG(*this, 8, "Certificate address %s matches", format_arg_str(server_name));
                peer_name = server_name;
            }
        } else if (!check && !c.names.empty()) {
            peer_name = c.names.front();
        }
        if (peer_name.is_empty()) {
            if (tried.is_empty())
                TLS_LOG(*this, 5, "Certificate for %s could not be verified", format_arg_str(server_name));
            else
                TLS_LOG(*this, 5, "Certificate for %s could not be verified with %s", format_arg_str(server_name),
                        format_arg_str(tried));
            send_alert(alert_certificate_unknown, alert_fatal);
            return;
        }
    }
    const bool rsa_usable = !c.rsa_modulus.is_empty() && !c.rsa_exponent.is_empty() && c.rsa_exponent.length() <= 4;
    const bool ec_usable = c.is_ec && c.ec_point.length() == 64;
    // The suite decides which key the certificate must carry.
    if (suite_is_ecdsa(cipher_suite) ? !ec_usable : !rsa_usable) {
        TLS_LOG(*this, 6, "Cannot process certificate");
        send_alert(alert_unsupported_certificate, alert_fatal);
        return;
    }
    certificate = c;
    peer_leaf_der = chain.front();
    peer_fingerprint = tls_fingerprint(peer_leaf_der);
    state = suite_is_ecdhe(cipher_suite) ? tls_state_wait_server_key_exchange : tls_state_wait_server_hello_done;
}

void tls_connection::receive_server_key_exchange(const str& body)
{
    log_value("Receive Server Key Exchange", body);
    int pos = 0;
    str curve_type = read_fixed(body, pos, 1);
    str curve = read_fixed(body, pos, 2);
    str point = read_vector8(body, pos);
    str params = body.left(pos);
    int pair = -1;
    if (is_tls12()) {
        str p = read_fixed(body, pos, 2);
        pair = p.at(0) << 8 | p.at(1);
    }
    str signature = read_vector16(body, pos);
    if (!read_complete(body, pos)) {
        TLS_LOG(*this, 3, "Malformed server key exchange");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    if (curve_type.at(0) != 3 || curve != two_bytes(23) || point.length() != 65) {
        TLS_LOG(*this, 3, "Unsupported curve");
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    if (!p256_valid_public_key(point.bytes(), static_cast<size_t>(point.length()))) {
        TLS_LOG(*this, 1, "Remote point from server is not on the curve");
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    // Only a signature algorithm we offered, made with the certificate's
    // key, is taken; every one is checked.
    const bool ecdsa = suite_is_ecdsa(cipher_suite);
    if (pair != -1 && (!pair_offered(*this, pair) || ((pair & 0xFF) == 3) != ecdsa)) {
        TLS_LOG(*this, 3, "Signature algorithm %x was not offered", format_arg_str(two_bytes(pair)));
        send_alert(alert_illegal_parameter, alert_fatal);
        return;
    }
    str data = security_parameters.client_random + security_parameters.server_random + params;
    bool good = false;
    if (ecdsa) {
        if (certificate.ec_point.is_empty()) {
            TLS_LOG(*this, 3, "No public key available");
            send_alert(alert_unknown_ca, alert_fatal);
            return;
        }
        p256_key verifier;
        str hash = pair == 0x0403 ? sha256_digest(data) : sha1_digest(data);
        good = ecdsa_verify(verifier, str(char(4), 1) + certificate.ec_point, hash, signature);
    } else {
        const str& e = certificate.rsa_exponent;
        const str& n = certificate.rsa_modulus;
        if (e.is_empty() || n.is_empty()) {
            TLS_LOG(*this, 3, "No public key available");
            send_alert(alert_unknown_ca, alert_fatal);
            return;
        }
        str expected;
        switch (pair) {
        case 0x0401:
            expected = digest_info_sha256 + sha256_digest(data);
            break;
        case 0x0501:
            expected = digest_info_sha384 + sha384_digest(data);
            break;
        case 0x0201:
            expected = digest_info_sha1 + sha1_digest(data);
            break;
        case -1:
            expected = md5_digest(data) + sha1_digest(data);
            break;
        default:
            TLS_LOG(*this, 1, "Signature algorithm %d has no check", format_arg_int(pair));
            break;
        }
        good = !expected.is_empty() && rsa_verify_block(e, n, signature, expected, false);
    }
    if (!good) {
        TLS_LOG(*this, 3, "Hash mismatch");
        send_alert(alert_decrypt_error, alert_fatal);
        return;
    }
    ec_key.generate();
    str shared = ec_key.shared_secret(point);
    log_secret("Pre Master Secret", shared);
    compute_master_secret(shared);
    state = tls_state_wait_server_hello_done;
}

void tls_connection::receive_certificate_request(const str& body)
{
    log_value("Receive Certificate Request", body);
    certificate_request = body;
    client_certificate_requested = true;
}

void tls_connection::receive_server_hello_done(const str& body)
{
    log_value("Receive Server Hello Done", body);
    if (!body.is_empty()) {
        TLS_LOG(*this, 3, "Malformed server hello done");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    if (certificate.ec_point.is_empty() && (certificate.rsa_exponent.is_empty() || certificate.rsa_modulus.is_empty())) {
        TLS_LOG(*this, 3, "No public key found");
        send_alert(alert_unknown_ca, alert_fatal);
        return;
    }
    if (is_dtls) {
        flight.clear(); // the Client Hello is not repeated any more
        flight_ready = true;
    }
    if (client_certificate_requested)
        send_certificate();
    send_client_key_exchange();
    if (failed)
        return;
    if (client_certificate_sent)
        send_certificate_verify();
    certificate_request.clear();
    send_change_cipher_spec();
    perform_change_cipher_spec();
    send_finished();
    state = tls_state_wait_change_cipher_spec;
}

void tls_connection::send_client_certificate()
{
    int pos = 0;
    str types = read_vector8(certificate_request, pos);
    if (is_tls12())
        read_vector16(certificate_request, pos); // signature algorithms: ours are SHA-256 with RSA
    str authorities = read_vector16(certificate_request, pos);
    ::certificate own = get_certificate("domain", domain, false);
    bool take = false;
    for (int i = 0; i < types.length() && !take; i++) {
        if (types.at(i) != 1)
            continue;
        if (authorities.is_empty()) {
            if (!domain.is_empty()) {
                if (log_enabled(9))
                    log_value((format("Sending certificate for %s", format_arg_str(domain)) + nul_str).data(), str());
                take = true;
            }
        } else {
            // A server may list the root of our chain rather than the issuer
            // of our leaf (RFC 5246 7.4.4, 7.4.6): the chain is taken when
            // any of its certificates was issued by a listed authority.
            std::vector<str> issuers;
            issuers.push_back(own.get_issuer().to_lower());
            for (size_t k = 1; k < own.chain.size(); k++)
                issuers.push_back(x509_certificate(own.chain[k]).issuer.to_lower());
            for (int at = 0; at < authorities.length() && !take;) {
                str name = read_vector16(authorities, at);
                if (name.is_empty())
                    continue;
                const str listed = der_read(0x30, name).to_lower();
                for (const str& issuer : issuers)
                    take = take || listed == issuer;
            }
        }
        break;
    }
    if (own.rsa_d.is_empty())
        take = false; // no key to sign the Certificate Verify with
    str entries;
    if (take)
        for (const str& der : own.chain)
            entries.append(tls_uint(static_cast<uint64_t>(der.length()), 3) + der);
    client_certificate_sent = take && !entries.is_empty();
    str body = tls_uint(static_cast<uint64_t>(entries.length()), 3) + entries;
    log_value("Send Certificate", body);
    send_handshake(11, body);
}

void tls_connection::send_client_key_exchange()
{
    str body;
    if (suite_is_rsa_key_exchange(cipher_suite)) {
        const str& n = certificate.rsa_modulus;
        const str& e = certificate.rsa_exponent;
        log_value("rsa_n", n);
        log_value("rsa_e", e);
        str pre_master = offered_version + tls_random_bytes(46);
        log_secret("Pre Master Secret", pre_master);
        int padding = n.length() - 3 - 48;
        if (padding < 8) {
            TLS_LOG(*this, 3, "Server RSA key too short");
            send_alert(alert_handshake_failure, alert_fatal);
            return;
        }
        // RFC 8017 7.2.1: PS of non-zero random bytes.
        str ps = tls_random_bytes(padding);
        unsigned char* p = ps.writable_data();
        for (int i = 0; i < padding; i++)
            while (p[i] == 0)
                random_fill(&p[i], 1);
        str block = str(char(0), char(2)) + ps + str(char(0), 1) + pre_master;
        ::rsa_key key;
        key.set_public_key(e, n);
        str encrypted = key.public_op(block);
        log_value("Encrypted Pre Master", encrypted);
        compute_master_secret(pre_master);
        body = two_bytes(encrypted.length()) + encrypted;
    } else if (suite_is_ecdhe(cipher_suite)) {
        str point = ec_key.public_key_bytes();
        body = str(static_cast<unsigned char>(point.length()), 1) + point;
    } else {
        return;
    }
    log_value("Send Client Key Exchange", body);
    send_handshake(16, body);
}

void tls_connection::send_certificate_verify()
{
    ::certificate own = get_certificate("domain", domain, is_dtls);
    str body = tls_sign(*this, own, handshake_messages);
    if (body.is_empty()) {
        TLS_LOG(*this, 1, "Cannot sign the certificate verify for domain %s", format_arg_str(domain));
        send_alert(alert_internal_error, alert_fatal);
        return;
    }
    log_value("Send Certificate Verify", body);
    send_handshake(15, body);
}
