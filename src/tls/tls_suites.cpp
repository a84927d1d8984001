// Cipher suites, version limits, the pseudo-random functions, the key block
// and the key log.
#include "tls/tls_suites.h"

#include <sys/stat.h>

#include "core/codec.h"
#include "core/file.h"
#include "crypto/hmac.h"
#include "tls/tls_connection.h"
#include "tls/tls_handshake.h"
#include "tls/tls_log.h"
#include "tls/x509.h"

namespace {

// The codes as 16-bit numbers; 0 for anything that is not two bytes.
int suite_number(const str& code)
{
    if (code.length() != 2)
        return 0;
    return code.at(0) << 8 | code.at(1);
}

struct suite_record {
    int code;
    const char* match_text;
    const char* standard_name;
    int cipher_kind;
    int mac_kind;
    bool ecdhe;
    bool ecdsa;
};

const suite_record suites[] = {
    {0x0004, "RSA_WITH_RC4_128_MD5", "TLS_RSA_WITH_RC4_128_MD5", 1, 1, false, false},
    {0x0005, "RSA_WITH_RC4_128_SHA", "TLS_RSA_WITH_RC4_128_SHA", 1, 2, false, false},
    {0x002F, "RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_128_CBC_SHA", 2, 2, false, false},
    {0x0035, "RSA_WITH_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA", 3, 2, false, false},
    {0xC013, "ECDHE_RSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 2, 2, true, false},
    {0xC014, "ECDHE_RSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 3, 2, true, false},
    {0xC027, "ECDHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 2, 3, true, false},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 2, 0, true, false},
    {0xC009, "ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 2, 2, true, true},
    {0xC00A, "ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 3, 2, true, true},
    // Chosen only for a P-256 certificate in stream mode: browsers offer no
    // ECDSA suite with CBC any more.
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 2, 0, true, true},
};

const suite_record* find_suite(const str& code)
{
    int n = suite_number(code);
    for (const suite_record& s : suites)
        if (s.code == n)
            return &s;
    return nullptr;
}

const unsigned char sha1_prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00,
                                     0x04, 0x14};
const unsigned char sha256_prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char sha384_prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const unsigned char sha512_prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

} // namespace

const str digest_info_sha1(sha1_prefix, static_cast<int>(sizeof sha1_prefix));
const str digest_info_sha256(sha256_prefix, static_cast<int>(sizeof sha256_prefix));
const str digest_info_sha384(sha384_prefix, static_cast<int>(sizeof sha384_prefix));
const str digest_info_sha512(sha512_prefix, static_cast<int>(sizeof sha512_prefix));

int suite_cipher_kind(const str& code)
{
    const suite_record* s = find_suite(code);
    return s ? s->cipher_kind : 0;
}

int suite_mac_kind(const str& code)
{
    const suite_record* s = find_suite(code);
    return s ? s->mac_kind : 0;
}

int suite_block_size(const str& code)
{
    return suite_is_block_cipher(code) ? 16 : 1;
}

bool suite_is_block_cipher(const str& code)
{
    int kind = suite_cipher_kind(code);
    return kind == 2 || kind == 3;
}

bool suite_is_aead(const str& code)
{
    const int n = suite_number(code);
    return n == 0xC02F || n == 0xC02B;
}

bool suite_is_rsa_key_exchange(const str& code)
{
    const suite_record* s = find_suite(code);
    return s && !s->ecdhe;
}

bool suite_is_ecdhe(const str& code)
{
    const suite_record* s = find_suite(code);
    return s && s->ecdhe;
}

bool suite_is_ecdsa(const str& code)
{
    const suite_record* s = find_suite(code);
    return s && s->ecdsa;
}

const char* suite_match_text(const str& code)
{
    const suite_record* s = find_suite(code);
    return s ? s->match_text : "";
}

const char* suite_standard_name(const str& code)
{
    const suite_record* s = find_suite(code);
    return s ? s->standard_name : "unknown";
}

int tls_version_from_name(const str& text, int default_version)
{
    if (text == "tls10")
        return 0x0301;
    if (text == "tls11")
        return 0x0302;
    if (text == "tls12")
        return 0x0303;
    if (text == "tls13")
        return 0x0304;
    return default_version;
}

int dtls_version_from_name(const str& text, int default_version)
{
    if (text == "tls10")
        return 0xFEFF;
    if (text == "tls11")
        return 0xFEFE;
    if (text == "tls12")
        return 0xFEFD;
    return default_version;
}

str prf_tls10(const str& secret, const str& label, const str& seed, int length)
{
    if (length <= 0)
        return str();
    int half = (secret.length() + 1) / 2;
    str s1 = secret.left(half);
    str s2 = secret.right(half);
    str labelled = label + seed;
    str a = p_hash_md5(s1, labelled, length).left(length);
    str b = p_hash_sha1(s2, labelled, length).left(length);
    return a ^ b;
}

str prf_tls12(const str& secret, const str& label, const str& seed, int length)
{
    if (length <= 0)
        return str();
    return p_hash_sha256(secret, label + seed, length).left(length);
}

void tls_connection::set_parameters(const str& client_min, const str& client_max, const str& server_min,
                                    const str& server_max, const str& dtls_min, const str& dtls_max, const str& rc4,
                                    const str& key_log_file_name)
{
    allow_rc4 = rc4 == "true";
    // TLS 1.0 and 1.1 (and DTLS 1.0, their datagram form) are negotiated
    // only when a setting names them (RFC 8996): old phones may need it.
    client_min_version = tls_version_from_name(client_min, 0x0303);
    client_max_version = tls_version_from_name(client_max, 0x0303);
    server_min_version = tls_version_from_name(server_min, 0x0303);
    server_max_version = tls_version_from_name(server_max, 0x0303);
    dtls_min_version = dtls_version_from_name(dtls_min, 0xFEFD);
    dtls_max_version = dtls_version_from_name(dtls_max, 0xFEFD);
    key_log_file = key_log_file_name;
}

bool tls_connection::peer_supports_curve(int id) const
{
    for (int curve : peer_curves)
        if (curve == id)
            return true;
    return false;
}

str tls_connection::choose_cipher_suite(const str& list)
{
    // The client's order decides. A DTLS server always presents the
    // built-in P-256 certificate, so in datagram mode only the ECDSA suites
    // can complete; they work under DTLS 1.0 as well (RFC 4492 signatures).
    // The certificate to present is already chosen (`certificate`).
    bool curve = peer_supports_curve(23);
    // (P-256 only: a key on another curve is refused below, for want of an
    // RSA key, rather than signed with as if it were one.)
    const bool ec_certificate = !certificate.chain.empty() && !certificate.ec_private_key.is_empty() &&
                                certificate.rsa_d.is_empty() && certificate.ec_curve == oid_prime256v1;
    for (int i = 0; i + 1 < list.length(); i += 2) {
        str code = list.substr(i, 2);
        int n = suite_number(code);
        bool acceptable = false;
        if (is_dtls) {
            acceptable = curve && (n == 0xC009 || n == 0xC00A) && tls_server_signature_pair(*this, true) != 0;
        } else if (ec_certificate) {
            // A domain that presents a P-256 certificate can neither decrypt
            // an RSA key exchange nor sign with RSA: only the ECDSA suites
            // complete a handshake with its key.
            acceptable = is_tls12() && curve && (n == 0xC02B || n == 0xC009 || n == 0xC00A) &&
                         tls_server_signature_pair(*this, true) != 0;
        } else {
            // An ECDHE suite needs a signature the client accepts.
            if (is_tls12() && curve && tls_server_signature_pair(*this, false) != 0)
                acceptable = n == 0xC02F || n == 0xC013 || n == 0xC027 || n == 0xC014;
            if (allow_rc4 && (n == 0x0004 || n == 0x0005))
                acceptable = true;
            if (n == 0x002F || n == 0x0035)
                acceptable = true;
        }
        if (acceptable) {
            TLS_LOG(*this, 9, "Matched cipher suite %s", format_arg_cstr(suite_match_text(code)));
            return code;
        }
    }
    return str();
}

str tls_connection::prf(const str& secret, const char* label, const str& seed, int length) const
{
    return is_tls12() ? prf_tls12(secret, str(label), seed, length) : prf_tls10(secret, str(label), seed, length);
}

void tls_connection::perform_change_cipher_spec()
{
    tls_security_parameters& sp = security_parameters;
    sp.cipher_kind = suite_cipher_kind(cipher_suite);
    sp.mac_kind = suite_mac_kind(cipher_suite);
    sp.block_size = suite_block_size(cipher_suite);
    sp.block_cipher = suite_is_block_cipher(cipher_suite);
    sp.aead = suite_is_aead(cipher_suite);
    log_value("Perform Change Cipher Spec", cipher_suite);

    int mac_length = sp.mac_kind == 1 ? 16 : sp.mac_kind == 2 ? 20 : sp.mac_kind == 3 ? 32 : 0;
    int key_length = sp.cipher_kind == 3 ? 32 : 16;
    int iv_length = sp.cipher_kind == 1 ? 0 : 16;
    if (sp.aead) {
        mac_length = 0;
        iv_length = 4;
    }
    str block = prf(sp.master_secret, "key expansion", sp.server_random + sp.client_random,
                    2 * (mac_length + key_length + iv_length));
    log_secret("Key Block", block);

    int at = 0;
    auto take = [&](int n) {
        str part = block.substr(at, n);
        at += n;
        return part;
    };
    if (!sp.aead) {
        sp.client_mac_secret = take(mac_length);
        sp.server_mac_secret = take(mac_length);
        log_secret("Client Write MAC Secret", sp.client_mac_secret);
        log_secret("Server Write MAC Secret", sp.server_mac_secret);
    }
    str client_key = take(key_length);
    str server_key = take(key_length);
    log_secret("Client Write Key", client_key);
    log_secret("Server Write Key", server_key);
    const bool client = sp.is_client != 0;
    switch (sp.cipher_kind) {
    case 1:
        rc4_init(rc4_read, client ? server_key : client_key);
        rc4_init(rc4_write, client ? client_key : server_key);
        break;
    case 2:
    case 3: {
        str client_iv = take(iv_length);
        str server_iv = take(iv_length);
        int bits = sp.cipher_kind == 3 ? 256 : 128;
        int mode = sp.aead ? aes_cipher::mode_gcm : aes_cipher::mode_cbc;
        aes_read.init(bits, mode);
        aes_write.init(bits, mode);
        aes_read.set_decrypt_key(client ? server_key : client_key, client ? server_iv : client_iv);
        aes_write.set_encrypt_key(client ? client_key : server_key, client ? client_iv : server_iv);
        break;
    }
    default:
        TLS_LOG(*this, 1, "Change cipher spec without a cipher suite %x", format_arg_str(cipher_suite));
        break;
    }
    if (!is_dtls) {
        write_seq_num = 0;
        read_seq_num = 0;
    }
}

namespace {

// The key log is never appended through a link, which could point outside
// the working folder.
bool is_symbolic_link(const str& path)
{
    str name = path;
    name.append(str('\0', 1));
    struct stat info;
    return lstat(reinterpret_cast<const char*>(name.bytes()), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

void tls_connection::write_key_log()
{
    // The key log is for analysing captures of one's own traffic; it is the
    // only place the master secret is ever written, locally and 0600.
    if (key_log_file.is_empty())
        return;
    if (!path_is_confined(key_log_file) || is_symbolic_link(key_log_file)) {
        TLS_LOG(*this, 2, "Key log file %s refused: not a relative path inside the working folder",
                format_arg_str(key_log_file));
        return;
    }
    str line = str("CLIENT_RANDOM ") + hex_encode(security_parameters.client_random, false) + " " +
               hex_encode(security_parameters.master_secret, false) + "\n";
    append_file(line, key_log_file);
}
