#pragma once
// siprec_record: what a SIP recording leg tells the recording server about
// the call it records (RFC 7865 metadata).
//
// The record lives on the recording leg's call port: the start time, the
// leg's own Call-ID and one participant for each port the recorded port
// sends its audio to. siprec_metadata writes the document that the leg's
// INVITE carries as "application/rs-metadata+xml"; metadata holds it once
// written. SIP timer thread, srv_run_mutex held (the port's lock).
#include <ctime>
#include <vector>

#include "core/str.h"

struct siprec_participant {
    str call_id;        // the participant port's Call-ID
    str uri;            // its remote party's URI
    str display_name;   // and display name, possibly empty
};

struct siprec_record {
    str start_time;   // iso_time_text
    str call_id;      // the recording leg's Call-ID
    std::vector<siprec_participant> participants;
    str metadata;     // the written document; empty: the leg records nothing

    bool is_empty() const { return metadata.is_empty(); }
    void reset()
    {
        start_time = str();
        call_id = str();
        participants.clear();
        metadata = str();
    }
};

// "%04d-%02d-%02dT%02d:%02d:%02dZ" of the time (UTC).
str iso_time_text(time_t when);

// The RFC 7865 document (namespace "urn:ietf:params:xml:ns:recording:1"):
// one communication session with the start time, one participant per entry
// with its address of record and display name, and their associations.
// The session and participant ids are fresh random UUIDs in base64, as the
// RFC's schema types them; the Call-IDs travel as extension data of the
// session and of each participant. Every text is XML-escaped.
str siprec_metadata(const siprec_record& record);
