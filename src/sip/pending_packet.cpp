#include "sip/pending_packet.h"

pending_packet_ptr::pending_packet_ptr(pending_packet* r) : record(r)
{
    if (record)
        record->ref_count++;
}

pending_packet_ptr::pending_packet_ptr(const pending_packet_ptr& other) : record(other.record)
{
    if (record)
        record->ref_count++;
}

pending_packet_ptr& pending_packet_ptr::operator=(const pending_packet_ptr& other)
{
    pending_packet* old = record;
    if (other.record)
        other.record->ref_count++;
    record = other.record;
    if (old && --old->ref_count == 0)
        delete old;
    return *this;
}

void pending_packet_ptr::release()
{
    if (!record)
        return;
    pending_packet* old = record;
    record = nullptr;
    if (--old->ref_count == 0)
        delete old;
}

void clear_pending_packets()
{
}

void erase_port_transactions(const str&, int) {}
