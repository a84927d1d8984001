#include "media/port_srtp.h"

#include "sip/port_dialog.h"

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
