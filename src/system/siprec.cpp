#include "system/siprec.h"

#include "core/calendar.h"
#include "core/codec.h"
#include "core/format.h"
#include "crypto/hash.h"

namespace {

// The namespace of this system's recording ids (a random UUID, fixed once).
const unsigned char id_namespace[16] = {0x6b, 0x1d, 0x2f, 0x93, 0x4e, 0x0a, 0x4c, 0x7d,
                                        0x9a, 0x51, 0x3e, 0xc8, 0x02, 0xf4, 0x6d, 0xb7};

str id_of(const str& id)
{
    return siprec_id(id);
}

// The association and group times, each line only when it has a value.
str time_lines(const str& associate, const str& disassociate)
{
    str out;
    if (!associate.is_empty())
        out += format("    <associate-time>%m</associate-time>\n", format_arg_str(associate));
    if (!disassociate.is_empty())
        out += format("    <disassociate-time>%m</disassociate-time>\n", format_arg_str(disassociate));
    return out;
}

}  // namespace

void recording_session::clear()
{
    session_id = str();
    sip_session_ids.clear();
    reasons.clear();
    group_ref = str();
    start_time = str();
    stop_time = str();
}

void recording_metadata::clear()
{
    start_time = str();
    end_time = str();
    groups.clear();
    session.clear();
    participants.clear();
    streams.clear();
    session_recordings.clear();
    participant_sessions.clear();
    participant_streams.clear();
}

str siprec_id(const str& id)
{
    const str digest = sha1_digest(str(id_namespace, 16) + id);
    unsigned char bytes[16];
    for (int i = 0; i < 16; i++)
        bytes[i] = digest.at(i);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x50);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return base64_encode(str(bytes, 16), 100);
}

str format_siprec_time(int64_t seconds)
{
    const utc_fields t = utc_fields_of(seconds);
    return format("%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(t.year), format_arg_int(t.month),
                  format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                  format_arg_int(t.seconds));
}

str siprec_group_element(const recording_group& group)
{
    return format("  <group group_id=\"%m\">\n%s  </group>\n", format_arg_str(id_of(group.group_id)),
                  format_arg_str(time_lines(group.associate_time, group.disassociate_time)));
}

str siprec_session_element(const recording_session& session)
{
    str inner;
    for (const str& id : session.sip_session_ids)
        inner += format("    <sipSessionID>%m</sipSessionID>\n", format_arg_str(id));
    for (const str& reason : session.reasons)
        inner += format("    <reason>%m</reason>\n", format_arg_str(reason));
    if (!session.group_ref.is_empty())
        inner += format("    <group-ref>%m</group-ref>\n", format_arg_str(id_of(session.group_ref)));
    if (!session.start_time.is_empty())
        inner += format("    <start-time>%m</start-time>\n", format_arg_str(session.start_time));
    if (!session.stop_time.is_empty())
        inner += format("    <stop-time>%m</stop-time>\n", format_arg_str(session.stop_time));
    return format("  <session session_id=\"%m\">\n%s  </session>\n", format_arg_str(id_of(session.session_id)),
                  format_arg_str(inner));
}

str siprec_participant_element(const recording_participant& participant)
{
    str inner;
    for (const recording_name& name : participant.names)
        inner += format("    <nameID aor=\"%m\"><name>%m</name></nameID>\n", format_arg_str(name.aor),
                        format_arg_str(name.display_name));
    return format("  <participant participant_id=\"%m\">\n%s  </participant>\n",
                  format_arg_str(id_of(participant.participant_id)), format_arg_str(inner));
}

str siprec_stream_element(const recording_stream& stream)
{
    const str inner = stream.label.is_empty() ? str() : format("    <label>%m</label>\n", format_arg_str(stream.label));
    return format("  <stream stream_id=\"%m\" session_id=\"%m\">\n%s  </stream>\n",
                  format_arg_str(id_of(stream.stream_id)), format_arg_str(id_of(stream.session_id)),
                  format_arg_str(inner));
}

str siprec_session_association_element(const recording_session_association& association)
{
    return format("  <sessionrecordingassoc session_id=\"%m\">\n%s  </sessionrecordingassoc>\n",
                  format_arg_str(id_of(association.session_id)),
                  format_arg_str(time_lines(association.associate_time, association.disassociate_time)));
}

str siprec_participant_session_element(const recording_participant_session_association& association)
{
    return format("  <participantsessionassoc participant_id=\"%m\" session_id=\"%m\">\n%s  "
                  "</participantsessionassoc>\n",
                  format_arg_str(id_of(association.participant_id)), format_arg_str(id_of(association.session_id)),
                  format_arg_str(time_lines(association.associate_time, association.disassociate_time)));
}

str siprec_participant_stream_element(const recording_participant_stream_association& association)
{
    str inner;
    for (const str& stream : association.sent)
        inner += format("    <send>%m</send>\n", format_arg_str(id_of(stream)));
    for (const str& stream : association.received)
        inner += format("    <recv>%m</recv>\n", format_arg_str(id_of(stream)));
    return format("  <participantstreamassoc participant_id=\"%m\">\n%s  </participantstreamassoc>\n",
                  format_arg_str(id_of(association.participant_id)), format_arg_str(inner));
}

str siprec_metadata(const recording_metadata& record)
{
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
            "  <datamode>complete</datamode>\n");
    if (!record.start_time.is_empty())
        out += format("  <start-time>%m</start-time>\n", format_arg_str(record.start_time));
    if (!record.end_time.is_empty())
        out += format("  <end-time>%m</end-time>\n", format_arg_str(record.end_time));
    for (const recording_group& group : record.groups)
        out += siprec_group_element(group);
    out += siprec_session_element(record.session);
    for (const recording_participant& participant : record.participants)
        out += siprec_participant_element(participant);
    for (const recording_stream& stream : record.streams)
        out += siprec_stream_element(stream);
    for (const recording_session_association& association : record.session_recordings)
        out += siprec_session_association_element(association);
    for (const recording_participant_session_association& association : record.participant_sessions)
        out += siprec_participant_session_element(association);
    for (const recording_participant_stream_association& association : record.participant_streams)
        out += siprec_participant_stream_element(association);
    out += "</recording>";
    return out;
}
