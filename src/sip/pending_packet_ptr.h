#pragma once
// The counted handle of a SIP transaction record (pending_packet). A record
// lives as long as one handle holds it. The count is a plain integer: the
// handles of one record are copied and destroyed only by the server half's
// threads, which hold srv_run_mutex, so no atomic operation is needed.
// This header needs no definition of the record, so deferred calls
// (core/callback.h) can carry a handle without knowing the transaction.
struct pending_packet;

class pending_packet_ptr {
public:
    pending_packet_ptr() = default;
    // Holds a newly created record and counts this handle.
    explicit pending_packet_ptr(pending_packet* record);
    pending_packet_ptr(const pending_packet_ptr& other);
    // Takes a reference on the new record first, then drops the old one, so
    // assigning a handle to itself is safe.
    pending_packet_ptr& operator=(const pending_packet_ptr& other);
    ~pending_packet_ptr() { release(); }

    // Drops the held reference (the record is destroyed at 0) and becomes
    // null.
    void release();

    bool is_null() const { return record == nullptr; }
    pending_packet* get() const { return record; }
    pending_packet* operator->() const { return record; }
    bool operator==(const pending_packet_ptr& other) const { return record == other.record; }

private:
    pending_packet* record = nullptr;
};
