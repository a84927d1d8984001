// Placeholder; see packet_capture.h and SEAMS.md.
#include "media/packet_capture.h"

int64_t pcap_sip_packets = 0;

void pcap_add_sip(int, const str&, const ip_address&, const ip_address&)
{
    pcap_sip_packets++;
}
