// Placeholders; see port_media.h and SEAMS.md.
#include "media/port_media.h"

#include "media/call_port.h"

void set_conference(call_port& port, unsigned conference)
{
    port.conference = conference;
}

void remove_listener(call_port& port, int listener)
{
    call_port* other = get_call_port(listener);
    if (!other || !port.listeners.count(listener))
        return;
    release_relay_slot(*other, port.index, 1);
    port.listeners.erase(listener);
    determine_pt_mode(port);
}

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
int64_t multicast_setups = 0;

void drop_call_for_cpu(int index, int, int, int)
{
    cpu_drops++;
    last_cpu_drop_index = index;
    if (call_port* port = get_call_port(index))
        port->sending = false;
}

void clear_conference_rooms() {}

void setup_multicast_ports()
{
    multicast_setups++;
}
