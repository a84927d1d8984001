#include "system/siprec.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/random.h"
#include "core/xml.h"

namespace {

// Extension data (RFC 7865 section 6.9 allows elements of other namespaces
// in the session and participant): the SIP Call-ID of each dialog.
const char* const call_id_namespace = "urn:x-pbx:recording:call-id";

str random_uuid_base64()
{
    unsigned char bytes[16];
    random_fill(bytes, sizeof bytes);
    // RFC 4122 version 4, variant 10.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return base64_encode(str(bytes, 16), 100);
}

str call_id_element(const str& call_id)
{
    return format("<callid xmlns=\"%s\">%s</callid>", format_arg_cstr(call_id_namespace),
                  format_arg_str(xml_escape(call_id)));
}

}  // namespace

str iso_time_text(time_t when)
{
    struct tm t{};
    gmtime_r(&when, &t);
    return format("%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(t.tm_year + 1900), format_arg_int(t.tm_mon + 1),
                  format_arg_int(t.tm_mday), format_arg_int(t.tm_hour), format_arg_int(t.tm_min),
                  format_arg_int(t.tm_sec));
}

str siprec_metadata(const siprec_record& record)
{
    const str session_id = random_uuid_base64();
    const str time = xml_escape(record.start_time);
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\r\n"
            "<datamode>complete</datamode>\r\n");
    out += format("<session session_id=\"%s\">\r\n", format_arg_str(session_id));
    if (!record.call_id.is_empty())
        out += call_id_element(record.call_id) + "\r\n";
    out += format("<start-time>%s</start-time>\r\n</session>\r\n", format_arg_str(time));
    std::vector<str> participant_ids;
    for (const siprec_participant& p : record.participants) {
        const str id = random_uuid_base64();
        participant_ids.push_back(id);
        out += format("<participant participant_id=\"%s\">\r\n", format_arg_str(id));
        out += format("<nameID aor=\"%s\">", format_arg_str(xml_escape(p.uri)));
        if (!p.display_name.is_empty())
            out += format("<name>%s</name>", format_arg_str(xml_escape(p.display_name)));
        out += "</nameID>\r\n";
        if (!p.call_id.is_empty())
            out += call_id_element(p.call_id) + "\r\n";
        out += "</participant>\r\n";
    }
    out += format("<sessionrecordingassoc session_id=\"%s\">\r\n<associate-time>%s</associate-time>\r\n"
                  "</sessionrecordingassoc>\r\n",
                  format_arg_str(session_id), format_arg_str(time));
    for (const str& id : participant_ids)
        out += format("<participantsessionassoc participant_id=\"%s\" session_id=\"%s\">\r\n"
                      "<associate-time>%s</associate-time>\r\n</participantsessionassoc>\r\n",
                      format_arg_str(id), format_arg_str(session_id), format_arg_str(time));
    out += "</recording>\r\n";
    return out;
}
