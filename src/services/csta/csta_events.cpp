#include "services/csta/csta_events.h"

#include <set>

#include "core/format.h"
#include "core/log.h"
#include "db/table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"

const char* const csta_namespace_ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

namespace {

// Above this many call ids a set of reported calls logs a warning with
// each new id: a call that never got its ConnectionClearedEvent stays.
constexpr size_t reported_calls_warning = 1024;

void log_with_detail(int level, const str& text, const str& detail)
{
    if (is_log_enabled(fac_csta, level))
        log_add_message_global(fac_csta, level, 0, text, detail);
}

// Adds the call id to the set; false when it was there already.
bool note_reported(std::set<str>& calls, const str& call_id, const char* event_name)
{
    if (!calls.insert(call_id).second)
        return false;
    if (calls.size() > reported_calls_warning)
        PBX_LOG(fac_csta, 3, "%d %s", format_arg_size(calls.size()), format_arg_cstr(event_name));
    return true;
}

// One document per monitor; lines gives the child lines for the monitor's
// device.
template <typename lines_of_device>
void send_to_each(const resultset& monitors, const char* name, const char* xml_namespace, bool indented,
                  const lines_of_device& lines)
{
    for (const int monitor : monitors) {
        const str device = csta_session_table.get(monitor, "d");
        csta_send_to_monitors(monitor, csta_event_document(name, xml_namespace, indented, monitor, lines(device)));
    }
}

str connection_line(const char* element, const str& call_id, const str& device)
{
    return format("<%s><callID>%m</callID><deviceID>%m</deviceID></%s>", format_arg_cstr(element),
                  format_arg_str(call_id), format_arg_str(device), format_arg_cstr(element));
}

str device_line(const char* element, const str& device)
{
    return format("<%s><deviceIdentifier>%m</deviceIdentifier></%s>", format_arg_cstr(element),
                  format_arg_str(device), format_arg_cstr(element));
}

// The lines of an event where the call reached the called party: alerting
// (DeliveredEvent) or answering (EstablishedEvent) there.
std::vector<str> reached_lines(const char* connection, const char* party, const str& call_id, const str& device,
                               const str& calling, const str& called, const str& info_line)
{
    return {connection_line(connection, call_id, device),
            device_line(party, called),
            device_line("callingDevice", calling),
            device_line("calledDevice", called),
            str("<lastRedirectionDevice><notKnown /></lastRedirectionDevice>"),
            info_line,
            str("<cause>normal</cause>")};
}

void send_device_only(const resultset& monitors, const char* name)
{
    send_to_each(monitors, name, csta_namespace, true,
                 [](const str& device) { return std::vector<str>{device_line("device", device)}; });
}

} // namespace

str csta_event_document(const char* name, const char* xml_namespace, bool indented, int monitor,
                        const std::vector<str>& lines)
{
    const char* lead = indented ? "  " : "";
    str text = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\">\r\n"
                      "%s<monitorCrossRefID>%d</monitorCrossRefID>\r\n",
                      format_arg_cstr(name), format_arg_cstr(xml_namespace), format_arg_cstr(lead),
                      format_arg_int(monitor));
    for (const str& line : lines) {
        text.append(lead);
        text.append(line);
        text.append("\r\n");
    }
    text.append(format("</%s>", format_arg_cstr(name)));
    return text;
}

void csta_send_to_monitors(int monitor, const str& document)
{
    log_with_detail(8, format("Sending to monitor ID %d", format_arg_int(monitor)), document);
    const str session_id = csta_monitor_session(monitor);
    if (session_id.is_empty()) {
        log_with_detail(8, format("Could not find session id for monitor id %d", format_arg_int(monitor)), document);
        return;
    }
    auto session = web_sessions.find(session_id);
    if (session == web_sessions.end()) {
        log_with_detail(5, format("No session for sending CSTA content to session id %s", format_arg_str(session_id)),
                        document);
        return;
    }
    const auto socket = session->second.values.find(str("tcp_socket"));
    const int64_t connection_id = socket == session->second.values.end() ? 0 : socket->second.to_int64();
    if (connection_id <= 0)
        return;
    const str framed = csta_frame_message(str(csta_event_invoke_id), document);
    auto it = connection_map.find(connection_id);
    if (it == connection_map.end()) {
        PBX_LOG(fac_csta, 5, "Could not find socket %d", format_arg_int64(connection_id));
        return;
    }
    tcp_connection& c = it->second;
    // The answer of the request in progress goes first; the request's
    // cycle writes the queue after it.
    if (c.csta_busy) {
        c.csta_pending.push_back(framed);
        return;
    }
    c.send(framed);
    if (c.slowed)
        PBX_LOG(fac_csta, 5, "Output suspended");
    else
        log_with_detail(7, format("Send %d bytes", format_arg_int(framed.length())), framed);
}

void csta_originated_event(const resultset& monitors, const str& calling, const str& called, const str& call_id)
{
    send_to_each(monitors, "OriginatedEvent", csta_namespace, true, [&](const str& device) {
        return std::vector<str>{connection_line("originatedConnection", call_id, device),
                                device_line("callingDevice", calling), device_line("calledDevice", called),
                                str("<localConnectionInfo>connected</localConnectionInfo>"),
                                str("<cause>normal</cause>")};
    });
}

void csta_delivered_event(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                          const str& connection_info, const str& leg_call_id)
{
    if (!note_reported(csta_delivered_calls, leg_call_id.is_empty() ? call_id : leg_call_id, "DeliveredEvent"))
        return;
    const str info = format("<localConnectionInfo>%s</localConnectionInfo>", format_arg_str(connection_info));
    send_to_each(monitors, "DeliveredEvent", csta_namespace, true, [&](const str& device) {
        return reached_lines("connection", "alertingDevice", call_id, device, calling, called, info);
    });
}

void csta_established_event(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                            const str& leg_call_id)
{
    const str& key = leg_call_id.is_empty() ? call_id : leg_call_id;
    if (csta_delivered_calls.count(key) == 0)
        csta_delivered_event(monitors, calling, called, call_id, str("ringing"), leg_call_id);
    if (!note_reported(csta_established_calls, key, "EstablishedEvent") || monitors.is_empty())
        return;
    const str info("<localConnectionInfo>connected</localConnectionInfo>");
    send_to_each(monitors, "EstablishedEvent", csta_namespace, true, [&](const str& device) {
        return reached_lines("establishedConnection", "answeringDevice", call_id, device, calling, called, info);
    });
}

void csta_connection_cleared_event(const resultset& monitors, const str& call_id, const str& leg_call_id)
{
    send_to_each(monitors, "ConnectionClearedEvent", csta_namespace, true, [&](const str& device) {
        return std::vector<str>{connection_line("droppedConnection", call_id, device),
                                device_line("releasingDevice", device),
                                str("<localConnectionInfo>null</localConnectionInfo>"),
                                str("<cause>normalClearing</cause>")};
    });
    const str& key = leg_call_id.is_empty() ? call_id : leg_call_id;
    csta_established_calls.erase(key);
    csta_delivered_calls.erase(key);
}

void csta_held_event(const resultset& monitors, const str& call_id)
{
    send_to_each(monitors, "HeldEvent", csta_namespace, false, [&](const str& device) {
        return std::vector<str>{connection_line("heldConnection", call_id, device),
                                device_line("holdingDevice", device), str("<cause>normal</cause>")};
    });
}

void csta_retrieved_event(const resultset& monitors, const str& call_id)
{
    send_to_each(monitors, "RetrievedEvent", csta_namespace, false, [&](const str& device) {
        return std::vector<str>{connection_line("retrievedConnection", call_id, device),
                                device_line("retrievingDevice", device), str("<cause>consultation</cause>")};
    });
}

void csta_dnd_event(const resultset& monitors, const str& value)
{
    send_to_each(monitors, "DoNotDisturbEvent", csta_namespace, true, [&](const str& device) {
        return std::vector<str>{format("<device>%m</device>", format_arg_str(device)),
                                format("<doNotDisturbOn>%m</doNotDisturbOn>", format_arg_str(value))};
    });
}

void csta_forwarding_event(const resultset& monitors, const str& type, const str& status, const str& destination,
                           int ring_count)
{
    const bool no_answer = type.equals("forwardNoAns");
    send_to_each(monitors, "ForwardingEvent", csta_namespace, true, [&](const str& device) {
        std::vector<str> lines{device_line("device", device),
                               format("<forwardingType>%m</forwardingType>", format_arg_str(type)),
                               format("<forwardStatus>%m</forwardStatus>", format_arg_str(status)),
                               format("<forwardTo>%m</forwardTo>", format_arg_str(destination))};
        if (no_answer)
            lines.push_back(format("<ringCount>%d</ringCount>", format_arg_int(ring_count)));
        return lines;
    });
}

void csta_out_of_service_event(const resultset& monitors)
{
    send_device_only(monitors, "OutOfServiceEvent");
}

void csta_back_in_service_event(const resultset& monitors)
{
    send_device_only(monitors, "BackInServiceEvent");
}
