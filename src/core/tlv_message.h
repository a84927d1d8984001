#pragma once
// tlv_message: the form of every command and event between the two halves.
//
// A tlv_message is a str holding elements back to back, with no header,
// separator or terminator. One element is a tag byte (0..255), the value's
// length as three bytes, most significant first (0..16,777,215), and the
// value. Integers travel as decimal text, flags as "true" or "false", and a
// value may itself be a tlv_message (a group). Decoding shares the message's
// storage: values are slices, nothing is copied byte by byte.
#include <cstdint>
#include <type_traits>

#include "core/str.h"
#include "core/str_slice.h"

// One element. A value of 16,777,216 bytes or more cannot be carried: it is
// refused with a log line and the empty text is returned (no builder makes
// one).
str tlv_encode(int tag, const str& value);
str tlv_encode_int(int tag, int64_t value);
str tlv_encode_unsigned(int tag, uint64_t value);
str tlv_encode_flag(int tag, bool value);
str tlv_encode_cstr(int tag, const char* value);

// Building in place: message.append(tlv_encode(tag, value)) without the
// element's own block (a value too long is refused the same way, and
// nothing is appended). tlv_append_header appends only the header of an
// element whose n value bytes the caller appends next, for a group built
// inside its message; n must fit (at most 16,777,215).
void tlv_append(str& message, int tag, const str& value);
void tlv_append_int(str& message, int tag, int64_t value);
void tlv_append_header(str& message, int tag, int64_t n);
// An element built in place at the end of a message, its value appended
// after its header: tlv_open_element appends the header of an element of
// tag (its length left 0) and answers where it starts; tlv_close_element,
// given that position, fills in the length of everything appended since.
// A value too long to carry is refused as tlv_encode refuses it, with the
// log line: the element is taken off again (the message is cut back to the
// position) and false is answered. A message that is only this element is
// then what tlv_encode(tag, value) would have made, without the copy.
int tlv_open_element(str& message, int tag);
bool tlv_close_element(str& message, int at);
// The group element of group_tag holding an element of bytes_tag with the
// bytes and one of int_tag with the number (an address and its port),
// written with one write: the same bytes as tlv_append_header of the group
// followed by tlv_append and tlv_append_int. Bytes longer than the short
// values a group of this kind holds (124) go the general way.
void tlv_append_bytes_int_group(str& message, int group_tag, int bytes_tag, const str& bytes, int int_tag,
                                int64_t value);
// The bytes an element of a value of n bytes takes.
constexpr int64_t tlv_element_size(int64_t n) { return n + 4; }
// The value bytes tlv_append_int writes for value (its decimal text).
constexpr int tlv_int_value_length(int64_t value)
{
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int n = value < 0 ? 1 : 0;
    do {
        n++;
        magnitude /= 10;
    } while (magnitude != 0);
    return n;
}
constexpr int64_t tlv_max_value_length = 0xFFFFFF;

// A decimal element read as a 32-bit integer, straight from its bytes (as
// tlv_reader::next_span places them): blanks (space, tab) around it and one
// leading "-" allowed, digits only otherwise. False, with value untouched,
// for anything else or a number that does not fit.
bool tlv_value_int(const unsigned char* bytes, int length, int& value);

// The number of an element's value as str::to_int reads a text (blanks,
// an optional "+", an optional "-", then digits; no digit gives 0; wraps
// modulo 2^32), read where it lies: n bytes from p.
int32_t tlv_span_int(const unsigned char* p, int n);

// Takes the first element off the front of message. False when the message
// is empty (outputs untouched). A truncated element yields a value cut at the
// end of the message and leaves the message empty.
bool tlv_decode_next(str& message, int& tag, str& value);

// An element whose header is cut by the end of the message (length bytes
// from bytes, the element at offset), as tlv_reader reads it; offset moves
// past it.
bool tlv_next_short_span(const unsigned char* bytes, int length, int& offset, int& tag, int& at, int& value_length);

// The elements of a message one after another, as tlv_decode_next takes
// them off its front, but read from a position in the message instead of
// cutting the rest off anew at each element: the decoders that every
// packet passes read this way. tlv_reader keeps its own view of the
// message, whose bytes it reads in place (the block is pinned once, when
// the reader is made). tlv_view_reader reads the caller's value itself,
// without a view of its own: for a value that outlives the reader
// unchanged (a dispatched command or event, as its handler reads it), so
// that reading it joins and leaves no ring.
template <bool views_caller_value>
class basic_tlv_reader {
public:
    explicit basic_tlv_reader(const str& message)
        : message_(message), bytes_(message_.bytes()), length_(message_.length())
    {
    }
    // The next element; false past the last one (outputs untouched).
    bool next(int& tag, str& value)
    {
        int at = 0;
        int length = 0;
        if (!next_span(tag, at, length))
            return false;
        slice(value, at, length);
        return true;
    }
    // The span a next_span gave, as a value of its own (cleared when empty).
    void slice(str& value, int at, int length) const
    {
        if (length > 0)
            assign_substr(value, message_, at, length);
        else
            value.clear();
    }
    // The same element as its place in the message instead of a value:
    // value_bytes() + at, length bytes. A reader that only copies the bytes
    // out (or slices a few values itself) then joins no ring per element.
    bool next_span(int& tag, int& at, int& length)
    {
        const int offset = offset_;
        const int left = length_ - offset;
        if (left < 4)
            return left > 0 && next_short_span(tag, at, length);
        // A whole header: the usual case, read here without a call.
        const unsigned char* p = bytes_ + offset;
        const int declared = (p[1] << 16) | (p[2] << 8) | p[3];
        tag = p[0];
        at = offset + 4;
        if (declared <= left - 4) {
            length = declared;
            offset_ = at + declared;
        } else {
            length = left - 4;
            offset_ = length_;
        }
        return true;
    }
    const unsigned char* value_bytes() const { return bytes_; }

private:
    bool next_short_span(int& tag, int& at, int& length)
    {
        return tlv_next_short_span(bytes_, length_, offset_, tag, at, length);
    }

    std::conditional_t<views_caller_value, const str&, str> message_;
    const unsigned char* bytes_;
    int length_;
    int offset_ = 0;
};
using tlv_reader = basic_tlv_reader<false>;
using tlv_view_reader = basic_tlv_reader<true>;

// The elements of a group inside a message read in place: the n bytes from
// `from` of bytes (which the caller keeps alive and pinned, as a
// tlv_reader's value_bytes), element by element as a tlv_reader reads a
// message of its own (a truncated element is cut at the group's end), each
// place given relative to bytes. Makes no view of the message: the
// decoders of the groups every packet carries read this way.
class tlv_group_reader {
public:
    tlv_group_reader(const unsigned char* bytes, int from, int n) : bytes_(bytes), offset_(from), end_(from + n) {}
    // The next element; false past the last one (outputs untouched).
    bool next_span(int& tag, int& at, int& length)
    {
        const int offset = offset_;
        const int left = end_ - offset;
        if (left <= 0)
            return false;
        const unsigned char* p = bytes_ + offset;
        // Header bytes past the group's end read as 0, as in tlv_reader.
        const auto byte = [&](int i) -> int { return i < left ? p[i] : 0; };
        tag = byte(0);
        const int64_t declared = (int64_t(byte(1)) << 16) | (byte(2) << 8) | byte(3);
        const int64_t available = left - 4;
        at = offset + 4;
        length = int(declared < available ? declared : (available < 0 ? 0 : available));
        offset_ = 4 + declared >= left ? end_ : offset + int(4 + declared);
        return true;
    }

private:
    const unsigned char* bytes_;
    int offset_;
    int end_;
};
