// Transfer by REFER on a call port: the peer's REFER goes to the control
// half, which answers it and reports the progress of the transfer; the
// control half's own transfers leave as REFER (its commands are in
// server/refer_commands.h).
#include <utility>

#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/port_lookup.h"
#include "sip/port_dialog.h"
#include "sip/port_received.h"
#include "sip/port_sip_state.h"

namespace {

bool is_refer(const sip_message_core& m, uint32_t cseq)
{
    return m.method == sip_names::refer && m.cseq == cseq;
}

// The status code of a status line "SIP/2.0 ddd ...", 0 when the line is
// not one.
int status_of(const str& line)
{
    if (line.left(8) != "SIP/2.0 ")
        return 0;
    const str code = line.substr(8, 3);
    if (code.length() != 3 || !code.is_digits() || (line.length() > 11 && line.bytes()[11] != ' '))
        return 0;
    return code.to_int();
}

str first_line(const str& text)
{
    str rest = text;
    return rest.pop_line().trim(str("\r\n"));
}

}  // namespace

void port_refer(call_port& port, sip_message& request)
{
    const str refer_to = request.get_header(str("Refer-To"), str("r"));
    const str referred_by = request.get_header(str("Referred-By"), str("b"));
    port.refer_notify = request.get_header(str("Refer-Sub"), str());
    hooks::leg_refer(port.index, refer_to, referred_by, port.peer_user_agent, request.cseq);
}

void answer_refer(call_port& port, int code, int cseq, const str& reason)
{
    if (!is_refer(sip_state(port).last_request_received, uint32_t(cseq)))
        return;
    send_port_response(port, code, reason, uint32_t(cseq), sip_names::refer, str(), str());
    if (code >= 200)
        reset_message(sip_state(port).last_request_received);
}

str refer_sipfrag(const str& response_text)
{
    const str line = first_line(response_text);
    if (status_of(line) == 0)
        return str();
    return line + "\r\n";
}

bool build_refer_notify(const call_port& port, const str& response_text, sip_message& notify)
{
    const str body = refer_sipfrag(response_text);
    if (body.is_empty())
        return false;
    notify =
        sip_message::make_request(sip_names::notify, port.local_party, port.remote_party, port.call_id, sip_names::notify);
    notify.add_header(str("Event"), str("refer"));
    // RFC 6665: the implicit subscription of the REFER ends with the final
    // answer of the transfer target.
    notify.add_header(str("Subscription-State"),
                      status_of(body) >= 200 ? str("terminated;reason=noresource") : str("active"));
    notify.bodies.emplace_back(body, str("message/sipfrag"));
    return true;
}

void notify_refer(call_port& port, const str& response_text)
{
    if (port.refer_notify.to_lower() == "false") {
        PBX_LOG_DOMAIN(fac_sip, 8, port.log_domain, "Port %d: REFER asked for no NOTIFY",
                       format_arg_int(port.index));
        return;
    }
    sip_message notify;
    if (!build_refer_notify(port, response_text, notify)) {
        PBX_LOG_DOMAIN(fac_sip, 5, port.log_domain, "Port %d: Transfer progress without a status line, no NOTIFY",
                       format_arg_int(port.index));
        return;
    }
    send_port_request(port, std::move(notify));
}

void build_port_refer(const call_port& port, const str& target, sip_message& refer)
{
    refer = sip_message::make_request(sip_names::refer, port.local_party, port.remote_party, port.call_id,
                                      sip_names::refer);
    refer.add_header(str("Refer-To"), target);
}

void send_port_refer(call_port& port, const str& target)
{
    sip_message refer;
    build_port_refer(port, target, refer);
    send_port_request(port, std::move(refer));
}
