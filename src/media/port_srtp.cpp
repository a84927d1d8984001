#include "media/port_srtp.h"

#include "core/codec.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/security/srtp.h"
#include "system/threads.h"

namespace {

constexpr int dtls_srtp_material_length = 60;
constexpr int master_key_length = 16;
constexpr int master_salt_length = 14;

// RFC 5764 section 4.1.2.
constexpr uint32_t profile_aes128_sha1_80 = 1;
constexpr uint32_t profile_aes128_sha1_32 = 2;

}  // namespace

bool set_srtp_keys(call_port& port, const str& material, const str& profile, const str& mki, const str& role)
{
    srv_run_mutex.must_own("set_srtp_keys", 0);
    if (material.length() != dtls_srtp_material_length) {
        PBX_LOG_DOMAIN(fac_media, 2, port.log_domain, "Port %d: DTLS SRTP keying material has %d bytes, not 60",
                       format_arg_int(port.index), format_arg_int(material.length()));
        return false;
    }
    const uint32_t profile_number = profile.length() == 2 ? bytes_to_uint(profile) : 0;
    if (profile_number != profile_aes128_sha1_80 && profile_number != profile_aes128_sha1_32) {
        PBX_LOG_DOMAIN(fac_media, 2, port.log_domain, "Port %d: DTLS SRTP protection profile %x refused",
                       format_arg_int(port.index), format_arg_str(profile));
        return false;
    }
    int mki_value = 0;
    int mki_length = 0;
    if (!mki.is_empty()) {
        const int colon = mki.find_char(':');
        mki_value = mki.left(colon < 0 ? mki.length() : colon).to_int();
        mki_length = colon < 0 ? 0 : mki.substr(colon + 1, mki.length()).to_int();
        // The receive context holds the MKI in 32 bits.
        if (mki_length < 1 || mki_length > 4) {
            PBX_LOG_DOMAIN(fac_media, 2, port.log_domain, "Port %d: DTLS SRTP MKI length %d refused",
                           format_arg_int(port.index), format_arg_int(mki_length));
            return false;
        }
    }

    const str client_key = material.substr(0, master_key_length);
    const str server_key = material.substr(16, master_key_length);
    const str client_salt = material.substr(32, master_salt_length);
    const str server_salt = material.substr(46, master_salt_length);
    if (role == "client") {
        port.srtp_send_key = client_key + client_salt;
        port.srtp_receive_key = server_key + server_salt;
    } else {
        port.srtp_send_key = server_key + server_salt;
        port.srtp_receive_key = client_key + client_salt;
    }
    const bool tag80 = profile_number == profile_aes128_sha1_80;
    port.crypto_suite = str(tag80 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32");
    apply_srtp_tx_key(port);
    apply_srtp_rx_key(port);
    port.crypto_tag = tag80 ? 2 : 1;
    const int tag_length = tag80 ? 10 : 4;
    port.srtp_out.tag_length = tag_length;
    port.srtp_in.tag_length = tag_length;
    if (!mki.is_empty()) {
        port.srtp_in.mki = uint32_t(mki_value);
        port.srtp_in.mki_length = mki_length;
    }
    return true;
}

// Keying: a changed key text reaches its context, and
// a port that turns into a plain RTP leg forgets all of its SRTP state.
//
// Keys never reach a log: the lines name the suite and a short fingerprint
// of the key material, which is enough to match the two ends of a call.
namespace {

// A key text of any other length (emptied, or never a full key) keys
// nothing: the context is switched off instead of being keyed with a
// short key. The negotiated tag and MKI stay for the next key.
bool key_context(srtp_context& context, const str& material, const str& ssrc)
{
    if (material.length() != master_key_length + master_salt_length) {
        const int32_t tag_length = context.tag_length;
        const int32_t mki_length = context.mki_length;
        const uint32_t mki = context.mki;
        context.clear();
        context.tag_length = tag_length;
        context.mki_length = mki_length;
        context.mki = mki;
        return false;
    }
    context.set_key(material.left(master_key_length), material.substr(master_key_length, master_salt_length), ssrc);
    return true;
}

// The tag length of the negotiated suite; the 80-bit tag of the default
// suite while none is known.
void set_tag_length(call_port& port, srtp_context& context)
{
    const int length = port.crypto_suite.is_empty() ? -1 : srtp_suite_tag_length(port.crypto_suite);
    context.tag_length = length >= 0 ? length : 10;
}

// The receive context follows whatever SSRC the peer sends.
const str receive_ssrc("\0\0\0\0", 4);

}  // namespace

void apply_srtp_rx_key(call_port& port)
{
    if (port.srtp_receive_key == port.applied_receive_key)
        return;
    port.applied_receive_key = port.srtp_receive_key;
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: SRTP rx keys: %s %s %x", format_arg_int(port.index),
                   format_arg_str(port.crypto_suite), format_arg_str(srtp_key_fingerprint(port.srtp_receive_key)),
                   format_arg_str(receive_ssrc));
    set_tag_length(port, port.srtp_in);
    key_context(port.srtp_in, port.srtp_receive_key, receive_ssrc);
}

namespace {

// The send key and SSRC become the applied ones, as the log says.
void take_tx_key(call_port& port)
{
    port.applied_send_key = port.srtp_send_key;
    port.applied_ssrc = port.ssrc;
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: SRTP tx keys: %s %s %x", format_arg_int(port.index),
                   format_arg_str(port.crypto_suite), format_arg_str(srtp_key_fingerprint(port.srtp_send_key)),
                   format_arg_str(port.ssrc));
    set_tag_length(port, port.srtp_out);
}

}  // namespace

void apply_srtp_tx_key(call_port& port)
{
    if (port.srtp_send_key == port.applied_send_key && port.ssrc == port.applied_ssrc) {
        if (port.srtp_out_deferred) {
            port.srtp_out_deferred = false;
            key_context(port.srtp_out, port.srtp_send_key, port.ssrc);
        }
        return;
    }
    port.srtp_out_deferred = false;
    take_tx_key(port);
    key_context(port.srtp_out, port.srtp_send_key, port.ssrc);
}

void announce_srtp_tx_key(call_port& port)
{
    if (port.srtp_send_key == port.applied_send_key && port.ssrc == port.applied_ssrc)
        return;
    take_tx_key(port);
    port.srtp_out_deferred = true;
}

void clear_srtp(call_port& port)
{
    PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "%d: Clear SRTP", format_arg_int(port.index));
    port.srtp_send_key = str();
    port.srtp_receive_key = str();
    port.srtp_in.clear();
    port.srtp_out.clear();
    port.crypto_suite = str();
    port.applied_receive_key = str();
    port.applied_send_key = str();
    port.applied_ssrc = str();
    port.srtp_out_deferred = false;
}
