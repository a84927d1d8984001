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

void pcap_close(call_port&) {}

void forget_audio_position(int) {}
