#pragma once
// sdp_record: the system's one model of an SDP session description, and
// sdp_media, one media section of it. Plain values: copies copy every field.
//
// Parsing never fails: missing lines leave fields empty, lines of unexpected
// form are skipped. The subset the system uses is read into fields; every
// other line of a media section is kept verbatim and printed back. Printing
// writes "{x-pre-ipv}" where the address type stands; the SIP sending side
// puts "IP4" or "IP6" there.
#include <vector>

#include "core/str.h"

struct sdp_media {
    str media_type;            // "audio", "video", "image" ...
    str port;                  // decimal text
    str protocol;              // "RTP/AVP", "RTP/SAVP", "UDP/TLS/RTP/SAVPF" ...
    std::vector<str> formats;  // the words after the protocol
    std::vector<str> lines;    // every other line, whole, without direction lines
    str direction;             // "a=sendrecv" ... or the session's; may be empty

    // Value of the first attribute line of that name ("" when none or when
    // the line has no ':'); all values of that name, in order.
    str attribute(const str& name) const;
    std::vector<str> attributes(const str& name) const;
    // The port read as a decimal integer is above 0.
    bool has_port() const;
};

class sdp_record {
public:
    // Defaults: origin "-", a new random session id (and equal version),
    // timing "0 0", session name "-".
    sdp_record();
    // All fields empty, then parsed from the text.
    explicit sdp_record(const str& text);

    // Back to the defaults, but with session id and version empty: the
    // owner gives them (a port its own when it is set up, a parsed or
    // copied record the peer's), so a reset draws no random number that
    // would be overwritten or never sent.
    void reset();
    // The SDP text, CRLF after every line. keys is true only where the hop
    // that carries the text is itself protected (TLS, secure WebSocket):
    // only then are "a=crypto" lines and an "RTP/SAVP" protocol printed.
    str print(bool keys) const;
    // Equal when their texts printed without keys are equal.
    bool operator==(const sdp_record& other) const;
    bool operator!=(const sdp_record& other) const { return !(*this == other); }

    // The first audio section's direction without "a=" ("" when it has none);
    // "sendrecv" when there is no audio section.
    str audio_direction() const;
    // Every audio section gets "a=" + word as its direction.
    void set_audio_direction(const str& word);
    // No media section, or a first section without formats.
    bool is_empty() const;
    // Value of the first session-level attribute line of that name.
    str attribute(const str& name) const;

    str type;  // "offer", "answer" or "": set by the owner, never parsed or printed
    str origin_user;
    str session_id;
    str session_version;
    str origin_address;
    str timing;
    str session_name;
    str bandwidth;
    str connection_address;
    std::vector<str> attributes;  // session-level "a=" lines, whole
    std::vector<sdp_media> media;
};
