#include "media/port_passthrough.h"

#include "core/log.h"
#include "media/call_port.h"
#include "media/rtp_send.h"
#include "system/srv_registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// A plain two-party bridge: nothing but one destination and no local
// audio work of any kind. A music source that was stopped is kept for the
// port's life, closed; it plays nothing, so it does not count, or every
// call that once had music (any queue call) would stay under the media
// clock to its end.
bool is_candidate(const call_port& port)
{
    return port.play_list.is_empty() && !port.has_moh() && port.moh_file.is_empty() && port.recorders.empty() &&
           port.listeners.empty() && !port.on_hold && port.conference == 0 && port.rtp_dest.size() == 1;
}

}  // namespace

void determine_pt_mode(call_port& port)
{
    srv_run_mutex.must_own("determine_pt_mode", 0);
    if (port.is_free())
        return;
    if (srv_registry_cell(setting::allow_pass_through) == "false")
        return;
    // Fed by exactly one port: one slot has a source, the other none.
    const bool one_source = (port.relay[0].source >= 0) != (port.relay[1].source >= 0);
    const uint32_t mode = is_candidate(port) && one_source ? 1 : 0;
    if (mode == port.pass_through)
        return;
    port.pass_through = mode;
    if (mode == 1) {
        PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: RTP pass-through mode", format_arg_int(port.index));
        return;
    }
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Media-aware pass-through mode", format_arg_int(port.index));
    restart_rtp_clock(port);
}
