#pragma once
// element_writer: the elements of a message between the halves written
// straight into a block made for all of them, for the messages every packet
// and every call passes (the received packet's command, the sent packet's
// event, the call and leg messages). The caller counts the bytes first
// (tlv_element_size, decimal_length, or element_counter through
// write_message), makes the room once with str::writable and hands its
// pointer here; the bytes are those tlv_append, tlv_append_int and
// tlv_append_header write. The writer checks no bound: the count and the
// writes must name the same elements, which write_message ensures by
// running one list of them for both.
#include <cstdint>
#include <cstring>

#include "core/decimal_text.h"
#include "core/str.h"
#include "core/str_hash.h"
#include "core/tlv_message.h"

// A header is the tag and the value's length in three bytes, most
// significant first; a number is its decimal text, of the digits the caller
// counted.
class element_writer {
public:
    explicit element_writer(unsigned char* to) : to(to) {}
    // The bytes decimal writes for value: tlv_int_value_length's count, told
    // by a comparison or two for the usual small numbers.
    static int decimal_length(int64_t value)
    {
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return decimal_digit_count(magnitude) + (value < 0 ? 1 : 0);
    }
    void header(int tag, int64_t n)
    {
        to[0] = static_cast<unsigned char>(tag);
        to[1] = static_cast<unsigned char>((n >> 16) & 0xFF);
        to[2] = static_cast<unsigned char>((n >> 8) & 0xFF);
        to[3] = static_cast<unsigned char>(n & 0xFF);
        to += 4;
    }
    void bytes(int tag, const str& value)
    {
        const str_key view(value);
        header(tag, view.length());
        if (view.length() > 0)
            memcpy(to, view.bytes(), size_t(view.length()));
        to += view.length();
    }
    // A text element left out when empty, as bridge_put_if leaves it.
    void bytes_if(int tag, const str& value)
    {
        if (!value.is_empty())
            bytes(tag, value);
    }
    void bytes(int tag, const char* text, int n)
    {
        header(tag, n);
        if (n > 0)
            memcpy(to, text, size_t(n));
        to += n;
    }
    void decimal(int tag, int64_t value) { decimal(tag, value, decimal_length(value)); }
    void decimal(int tag, int64_t value, int digits)
    {
        header(tag, digits);
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (value < 0)
            to[0] = '-';
        write_digits_before(reinterpret_cast<char*>(to) + digits, magnitude);
        to += digits;
    }
    // An address group as tlv_append_bytes_int_group writes it: the group's
    // header, the address element, the port's element.
    void address_group(int tag, int address_tag, const str& address, int port_tag, int64_t port, int digits)
    {
        header(tag, int64_t(address.length()) + 8 + digits);
        bytes(address_tag, address);
        decimal(port_tag, port, digits);
    }

private:
    unsigned char* to;
};

// The bytes the elements take, counted by the calls that then write them,
// so that a builder names its elements once (write_message).
class element_counter {
public:
    void bytes(int, const str& value) { n += tlv_element_size(value.length()); }
    void bytes_if(int, const str& value)
    {
        if (!value.is_empty())
            n += tlv_element_size(value.length());
    }
    void bytes(int, const char*, int length) { n += tlv_element_size(length); }
    void decimal(int, int64_t value) { n += tlv_element_size(element_writer::decimal_length(value)); }
    int64_t size() const { return n; }

private:
    int64_t n = 0;
};

// The same elements appended one by one with the TLV builders, each value
// too long refused alone with its log line.
class element_appender {
public:
    explicit element_appender(str& to) : to(to) {}
    void bytes(int tag, const str& value) { tlv_append(to, tag, value); }
    void bytes_if(int tag, const str& value)
    {
        if (!value.is_empty())
            tlv_append(to, tag, value);
    }
    void decimal(int tag, int64_t value) { tlv_append_int(to, tag, value); }

private:
    str& to;
};

// The message of tag holding the elements that elements(out) writes, out
// being each of the classes above in turn: counted, then written into a
// block of its exact size. Elements too long to carry together are the
// message too_long() builds instead, with the refusals of its own way.
template <typename Elements, typename Too_long>
str write_message(int tag, const Elements& elements, const Too_long& too_long)
{
    element_counter count;
    elements(count);
    if (count.size() > tlv_max_value_length)
        return too_long();
    str message;
    element_writer out(message.writable(int(tlv_element_size(count.size()))));
    out.header(tag, count.size());
    elements(out);
    return message;
}

// As above, the long way being the appending way under tlv_open_element,
// whose tlv_close_element refuses the whole with its log line and leaves
// the message empty.
template <typename Elements>
str write_message(int tag, const Elements& elements)
{
    return write_message(tag, elements, [&] {
        str message;
        const int at = tlv_open_element(message, tag);
        element_appender out(message);
        elements(out);
        tlv_close_element(message, at);
        return message;
    });
}
