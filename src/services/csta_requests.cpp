// The framing is real; the operations are placeholders (see csta_requests.h
// and SEAMS.md).
#include "services/csta_requests.h"

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"

int64_t csta_requests_seam = 0;

namespace {

constexpr int max_message_bytes = 65535;

void not_supported(const str& header, int& status, str& error, str& answer)
{
    csta_requests_seam++;
    status = 500;
    error = str("serviceNotSupported");
    answer = csta_error_response(header, error);
}

} // namespace

str csta_frame_message(const str& invoke_id, const str& body)
{
    const int64_t total = int64_t(body.length()) + 8;
    if (total > max_message_bytes) {
        PBX_LOG(fac_csta, 3, "CSTA message of %d bytes is too long to be framed", format_arg_int64(total));
        return str();
    }
    str out(static_cast<char>(0), static_cast<char>(0), static_cast<char>((total >> 8) & 0xff),
            static_cast<char>(total & 0xff));
    str id = invoke_id.left(4);
    while (id.length() < 4)
        id.append_char('0');
    out.append(id);
    out.append(body);
    return out;
}

str csta_error_response(const str& header, const str& error_name)
{
    xml_element root;
    root.set_name(str("CSTAErrorCode"));
    root.add_attribute(str("xmlns"), str("http://www.ecma-international.org/standards/ecma-323/csta/ed4"));
    root.add_child(xml_element(str("operation"), error_name));
    return csta_frame_message(header.substr(4, 4), root.to_string(true));
}

void csta_unsupported_request(int, int, const str& header, const str&, int& status, str& error, str& answer)
{
    status = 500;
    error = str("serviceNotSupported");
    answer = csta_error_response(header, error);
}

#define CSTA_PLACEHOLDER(name)                                                                 \
    void name(int, int, const str& header, const str&, int& status, str& error, str& answer) \
    {                                                                                          \
        not_supported(header, status, error, answer);                                          \
    }
CSTA_PLACEHOLDER(csta_reset_session_timer)
CSTA_PLACEHOLDER(csta_stop_session)
CSTA_PLACEHOLDER(csta_get_switching_function_caps)
CSTA_PLACEHOLDER(csta_get_logical_device_information)
CSTA_PLACEHOLDER(csta_get_features)
CSTA_PLACEHOLDER(csta_snapshot_device)
CSTA_PLACEHOLDER(csta_monitor_stop)
CSTA_PLACEHOLDER(csta_alternate_call)
CSTA_PLACEHOLDER(csta_answer_call)
CSTA_PLACEHOLDER(csta_clear_connection)
CSTA_PLACEHOLDER(csta_consultation_call)
CSTA_PLACEHOLDER(csta_deflect_call)
CSTA_PLACEHOLDER(csta_generate_digits)
CSTA_PLACEHOLDER(csta_hold_call)
CSTA_PLACEHOLDER(csta_make_call)
CSTA_PLACEHOLDER(csta_reconnect_call)
CSTA_PLACEHOLDER(csta_retrieve_call)
CSTA_PLACEHOLDER(csta_single_step_transfer_call)
CSTA_PLACEHOLDER(csta_transfer_call)
CSTA_PLACEHOLDER(csta_get_mwi)
CSTA_PLACEHOLDER(csta_set_mwi)
CSTA_PLACEHOLDER(csta_get_dnd)
CSTA_PLACEHOLDER(csta_play_message)
CSTA_PLACEHOLDER(csta_get_forwarding)
CSTA_PLACEHOLDER(csta_directed_pickup_call)
CSTA_PLACEHOLDER(csta_get_agent_state)
CSTA_PLACEHOLDER(csta_get_presence_state)
#undef CSTA_PLACEHOLDER

void csta_handle_start_session(const str& header, const str&, int& status, str& error, str& answer, str&, int64_t,
                               const ip_address&)
{
    csta_requests_seam++;
    status = 500;
    error = str("serverResourcesBusy");
    answer = csta_error_response(header, error);
}

void csta_monitor_start(int, int, const str& header, const str&, int& status, str& error, str& answer, const str&)
{
    not_supported(header, status, error, answer);
}

void csta_set_dnd(int, int, web_session*, const str& header, const str&, int& status, str& error, str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_set_forwarding(int, int, web_session*, const str& header, const str&, int& status, str& error, str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_get_switching_function_devices(int, int, const str& header, const str&, int& status, str& error, str&,
                                         str& answer)
{
    not_supported(header, status, error, answer);
}

void csta_switching_function_devices_message(int, int, const str&, str& message)
{
    message.clear();
}

bool csta_start_trusted_session(const str&, const str&, str&, int64_t)
{
    csta_requests_seam++;
    return false;
}

bool csta_trusted_address(const ip_address&, str&, str&)
{
    return false;
}
