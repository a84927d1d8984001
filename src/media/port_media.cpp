// Placeholders; see port_media.h and SEAMS.md.
#include "media/port_media.h"

#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "media/call_port.h"
#include "server/dialog_events.h"

void determine_pt_mode(call_port&) {}

void set_rtp_timeout(call_port& port, int seconds)
{
    port.rtp_timeout = seconds;
}

void set_abs_timeout(call_port& port, int, const str& reason)
{
    port.duration_reason = reason;
}

void forget_audio_position(int) {}

int64_t cpu_drops = 0;
int32_t last_cpu_drop_index = -1;

void drop_call_for_cpu(int index, int, int, int)
{
    cpu_drops++;
    last_cpu_drop_index = index;
    if (call_port* port = get_call_port(index))
        port->sending = false;
}

void rtp_hangup(int index)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return;
    if (port->hangup_reason == "forced_cleanup") {
        out_hangup(index, str("timeout"), str());
        erase_call_port(index);
        PBX_LOG(fac_media, 5, "Port %d: Port was erased forcefully", format_arg_int(index));
    }
}

str fax_next_datagram(call_port&)
{
    return str();
}

void write_to_recorders(call_port&, const str&, const str&) {}

callback_argument rtcp_callback(call_port&)
{
    return callback_argument();
}
