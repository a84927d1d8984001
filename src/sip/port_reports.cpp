// The administrator e-mails of calls that ended by a media problem rather
// than by a user's choice.
#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "sip/port_received.h"
#include "sip/user_agent.h"

namespace {

str direction_of(const sdp_record& sdp)
{
    const str direction = sdp.audio_direction();
    return direction.is_empty() ? str("sendrecv") : direction;
}

str codec_name(int codec)
{
    return codec < 0 ? str() : get_codec_name(codec);
}

str leg_block(const char* head, call_port& port)
{
    return format("%sPackets (Tx/Rx): %d %d\r\nCodec (Tx/Rx): %s %s\r\nAddress: %s\r\n"
                  "SDP-State (Local/Remote): %s %s\r\nSequence-Number (Tx/Rx): %d %d\r\nUser-Agent: %s\r\n"
                  "Call-Quality:\r\n%s\r\n",
                  format_arg_cstr(head), format_arg_int(port.packets_sent), format_arg_int(port.packets_received),
                  format_arg_str(codec_name(port.send_codec)), format_arg_str(codec_name(port.receive_codec)),
                  format_arg_str(ip_to_string(port.remote_address.ip, true)),
                  format_arg_str(direction_of(port.local_sdp)), format_arg_str(direction_of(port.remote_sdp)),
                  format_arg_int(port.rtp_seq), format_arg_int(port.receive_seq),
                  format_arg_str(port.peer_user_agent), format_arg_str(vq_session_report(port.index)));
}

}  // namespace

void send_bye_report(call_port& port, call_port& other, int64_t elapsed_ms)
{
    PBX_LOG_DOMAIN(fac_app, 6, port.log_domain,
                   "The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp mode %s, remote "
                   "sdp mode %s",
                   format_arg_int(port.index), format_arg_str(direction_of(port.local_sdp)),
                   format_arg_str(direction_of(port.remote_sdp)), format_arg_int(other.index),
                   format_arg_str(direction_of(other.local_sdp)), format_arg_str(direction_of(other.remote_sdp)));
    str text = format("One side of the call between %s and %s did not receive media for %d.%d s. It seems the user "
                      "disconnected the call because of that. The SIP messages are attached.\r\n\r\n",
                      format_arg_str(port.local_party.get_uri().to_text()),
                      format_arg_str(port.remote_party.get_uri().to_text()), format_arg_int(int(elapsed_ms / 1000)),
                      format_arg_int(int((elapsed_ms % 1000) / 100)));
    text.append(leg_block("The call leg that disconectecd the call:\r\n\r\n", port));
    text.append(leg_block("The other call leg:\r\n\r\n", other));
    hooks::admin_email(port.log_domain, str("email_bye_no_media"), str("User disconnects call "), text, str());
}

void send_media_timeout_report(call_port& port)
{
    const str text = format("The call between %s and %s has been disconnected because of media timeout (%d seconds), "
                            "%d/%d packets have been received/sent\r\n",
                            format_arg_str(port.local_party.get_uri().to_text()),
                            format_arg_str(port.remote_party.get_uri().to_text()), format_arg_int(port.rtp_timeout),
                            format_arg_int(port.packets_received), format_arg_int(port.packets_sent));
    hooks::admin_email(port.log_domain, str("email_rtp_timeout"), str("RTP timeout"), text, str());
}
