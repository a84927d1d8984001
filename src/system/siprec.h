#pragma once
// recording_metadata: what a SIP recording leg tells the recording server
// about the call it records, as the RFC 7865 document of the media type
// "application/rs-metadata+xml" that the leg's INVITE carries beside its
// SDP.
//
// The record lives on the recording leg's call port: the recording set-up
// fills the start time, the session's id (the leg's own Call-ID) and one
// participant for each port the recorded port sends its audio to (its
// Call-ID and the name-addr its requests go To); every other list stays as
// a caller fills it. siprec_metadata writes the document whenever the leg
// sends its INVITE; a record without a session id is empty and sends
// nothing. Server half, srv_run_mutex held (the port's lock).
//
// The schema of RFC 7865 types every id (session_id, participant_id,
// stream_id, group_id and the references to them) as the base64 of a
// 16-byte UUID. The record keeps the ids as the call knows them (Call-IDs,
// for the set-up); the writer puts each in as siprec_id of it, the same
// UUID for the same id wherever it occurs, so references still match.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct recording_session {
    str session_id;
    std::vector<str> sip_session_ids;
    std::vector<str> reasons;
    str group_ref;
    str start_time;
    str stop_time;

    void clear();
};

struct recording_name {
    str aor;           // the address of record (a URI)
    str display_name;  // possibly empty
};

struct recording_participant {
    str participant_id;
    std::vector<recording_name> names;
};

struct recording_group {
    str group_id;
    str associate_time;
    str disassociate_time;
};

struct recording_stream {
    str stream_id;
    str session_id;
    str label;
};

struct recording_session_association {
    str session_id;
    str associate_time;
    str disassociate_time;
};

struct recording_participant_session_association {
    str participant_id;
    str session_id;
    str associate_time;
    str disassociate_time;
};

struct recording_participant_stream_association {
    str participant_id;
    std::vector<str> sent;      // stream ids
    std::vector<str> received;  // stream ids
};

struct recording_metadata {
    str start_time;
    str end_time;
    std::vector<recording_group> groups;
    recording_session session;
    std::vector<recording_participant> participants;
    std::vector<recording_stream> streams;
    std::vector<recording_session_association> session_recordings;
    std::vector<recording_participant_session_association> participant_sessions;
    std::vector<recording_participant_stream_association> participant_streams;

    bool is_empty() const { return session.session_id.is_empty(); }
    void clear();
};

// "%04d-%02d-%02dT%02d:%02d:%02dZ" of the seconds since 1970 in the time
// zone table's GMT zone.
str format_siprec_time(int64_t seconds);

// The whole document, "\n" line ends, every value XML-escaped.
str siprec_metadata(const recording_metadata& record);

// The element writers, one per list entry kind (each element's text with
// its line ends).
str siprec_group_element(const recording_group& group);
str siprec_session_element(const recording_session& session);
str siprec_participant_element(const recording_participant& participant);
str siprec_stream_element(const recording_stream& stream);
str siprec_session_association_element(const recording_session_association& association);
str siprec_participant_session_element(const recording_participant_session_association& association);
str siprec_participant_stream_element(const recording_participant_stream_association& association);

// The RFC 7865 form of an id: the base64 of the name-based (version 5,
// RFC 4122 4.3) UUID of the id's text in this system's namespace, so the
// same id always gives the same UUID.
str siprec_id(const str& id);
