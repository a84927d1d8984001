// See soap_callouts.h.
#include "pbx/outside/soap_callouts.h"

#include "core/format.h"
#include "core/xml.h"

const char soap_own_namespace[] = "http://pbx.local/pbx";

namespace {

void add_element(str& out, const char* name, const str& content)
{
    out.append(format("<%s>%s</%s>", format_arg_cstr(name), format_arg_str(xml_escape(content)),
                      format_arg_cstr(name)));
}

}  // namespace

str soap_envelope(const str& body)
{
    str out = format("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"%s\">",
                     format_arg_cstr(soap_own_namespace));
    out.append(str("<env:Body>"));
    out.append(body);
    out.append(str("</env:Body></env:Envelope>\r\n"));
    return out;
}

str soap_acd_welcome_request(const str& queue, const acd_notification& event)
{
    str body("<sns:ACDWelcome>");
    add_element(body, "Queue", queue);
    body.append(str("<Element>"));
    add_element(body, "CallID", event.callid);
    add_element(body, "From", event.from);
    add_element(body, "To", event.to);
    add_element(body, "Duration", str(event.duration, 0));
    add_element(body, "State", event.state);
    if (!event.extension.is_empty())
        add_element(body, "Extension", event.extension);
    if (!event.agent.is_empty())
        add_element(body, "Agent", event.agent);
    if (!event.reason.is_empty())
        add_element(body, "Reason", event.reason);
    body.append(str("</Element></sns:ACDWelcome>"));
    return soap_envelope(body);
}

str acd_welcome_json(const str& queue, const acd_notification& event)
{
    return format("{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%s,\"state\":%j,\"extension\":%j,"
                  "\"agent\":%j,\"reason\":%j}",
                  format_arg_str(queue), format_arg_str(event.callid), format_arg_str(event.from),
                  format_arg_str(event.to), format_arg_str(str(event.duration, 0)), format_arg_str(event.state),
                  format_arg_str(event.extension), format_arg_str(event.agent), format_arg_str(event.reason));
}

str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to, const str& address)
{
    str body("<sns:IVRInput>");
    add_element(body, "CallID", call_id);
    add_element(body, "Output", output);
    add_element(body, "From", from);
    add_element(body, "To", to);
    add_element(body, "IpAdr", address);
    body.append(str("</sns:IVRInput>"));
    return body;
}
