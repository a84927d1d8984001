#pragma once
// counted_ptr: a counted handle of a record that lives as long as one
// handle holds it. The count is a plain integer: the handles of one record
// are copied and destroyed only by threads that share one lock (for a SIP
// transaction record, the server half's srv_run_mutex), so no atomic
// operation is needed.
//
// The handle reaches the record through its counted_record base, whose
// virtual destructor lets the last handle destroy it: copying, assigning
// and releasing a handle need no definition of the record type, so deferred
// calls (core/callback.h) can carry one without knowing the record. Only
// making a handle from a record and reaching the record through it do.
#include <cstdint>

class counted_record {
public:
    counted_record() = default;
    counted_record(const counted_record&) = delete;
    counted_record& operator=(const counted_record&) = delete;
    virtual ~counted_record() = default;

    int32_t ref_count = 0;   // handles that hold the record
};

template <typename record_type>
class counted_ptr {
public:
    counted_ptr() = default;
    // Holds a newly created record and counts this handle.
    template <typename derived>
    explicit counted_ptr(derived* new_record) : record(new_record)
    {
        if (record)
            record->ref_count++;
    }
    counted_ptr(const counted_ptr& other) : record(other.record)
    {
        if (record)
            record->ref_count++;
    }
    // Takes a reference on the new record first, then drops the old one, so
    // assigning a handle to itself is safe.
    counted_ptr& operator=(const counted_ptr& other)
    {
        counted_record* old = record;
        if (other.record)
            other.record->ref_count++;
        record = other.record;
        if (old && --old->ref_count == 0)
            delete old;
        return *this;
    }
    ~counted_ptr() { release(); }

    // Drops the held reference (the record is destroyed at 0) and becomes
    // null.
    void release()
    {
        if (!record)
            return;
        counted_record* old = record;
        record = nullptr;
        if (--old->ref_count == 0)
            delete old;
    }

    bool is_null() const { return record == nullptr; }
    // The record; the type is complete wherever these are used.
    template <typename as = record_type>
    as* get() const
    {
        return static_cast<as*>(record);
    }
    template <typename as = record_type>
    as* operator->() const
    {
        return static_cast<as*>(record);
    }
    bool operator==(const counted_ptr& other) const { return record == other.record; }

private:
    counted_record* record = nullptr;
};
