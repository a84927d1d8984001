// The framing, the answers and look-ups every CSTA request shares, and the
// trusted addresses (see csta_requests.h).
#include "services/csta/csta_requests.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "services/soap/soap_frame.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr int max_message_bytes = 65535;

} // namespace

const char* const csta_namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char* const csta_namespace_ed5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
const char* const csta_namespace_ed6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";
const char* const csta_session_namespace = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char* const csta_xsi_namespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const csta_event_invoke_id = "9999";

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
    return csta_framed_answer(header,
                              format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CSTAErrorCode xmlns=\"%s\">\r\n"
                                     "<operation>%m</operation>\r\n</CSTAErrorCode>",
                                     format_arg_cstr(csta_namespace), format_arg_str(error_name)));
}

void csta_fail(const str& header, const char* error_name, int& status, str& error, str& answer)
{
    status = 500;
    error = str(error_name);
    answer = csta_error_response(header, error);
}

str csta_framed_answer(const str& header, const str& body)
{
    return csta_frame_message(header.substr(4, 4), body);
}

str csta_positive_response(const str& name, bool closed)
{
    return format(closed ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\"/>"
                         : "<?xml version=\"1.0\" encoding=\"UTF-8\"?><%s xmlns=\"%s\">",
                  format_arg_str(name), format_arg_cstr(csta_namespace));
}

void csta_unsupported_request(int, int, const str& header, const str&, int& status, str& error, str& answer)
{
    csta_fail(header, "serviceNotSupported", status, error, answer);
}

str csta_request_name(const str& element_name)
{
    const int colon = element_name.find_char(':');
    if (colon < 0)
        return element_name.to_lower();
    str local = element_name.substr_from(colon + 1);
    const int next = local.find_char(':');
    if (next >= 0)
        local = local.left(next);
    return (local.is_empty() ? element_name : local).to_lower();
}

void csta_read_params(const str& inner, std::initializer_list<csta_param> params)
{
    for (const soap_child& child : soap_children(inner, false)) {
        for (const csta_param& p : params) {
            if (child.name.equals_nocase(p.name)) {
                *p.value = child.element.get_value();
                break;
            }
        }
    }
}

str csta_child_xml(const str& inner, const char* name)
{
    str found;
    for (const soap_child& child : soap_children(inner, false))
        if (child.name.equals_nocase(name))
            found = child.element.get_text();
    return found;
}

str csta_device_name(const str& device)
{
    return device.field(0, '@');
}

bool csta_ring_seconds(const str& ring_count, int& seconds)
{
    int rings = 0;
    const bool fits = soap_read_number(ring_count, rings);
    const int64_t total = int64_t(rings) * 6;
    if (fits && total >= INT32_MIN && total <= INT32_MAX) {
        seconds = int(total);
        return true;
    }
    PBX_LOG(fac_csta, 5, "SetForwarding: ring count %s is out of range", format_arg_str(ring_count));
    return false;
}

int csta_find_leg(int domain, const str& call_id, const str& device)
{
    if (call_id.is_empty())
        return 0;
    const int leg = tbl_legs.first_match(col::legs::cid, call_id);
    const int account = find_account(domain, device);
    if (leg <= 0 || account <= 0)
        return 0;
    if (is_extension(account)) {
        // The callID is the call's (csta_call_id_of_call): the device's own
        // leg of that call, when it has one, is the connection named.
        if (tbl_legs.get(leg, col::legs::ext).to_int() == account)
            return leg;
        const str call = tbl_legs.get(leg, col::legs::ref);
        const int own =
            call.is_empty() ? 0 : tbl_legs.find_first_2col(col::legs::ref, call, col::legs::ext, str(account, 0));
        if (own > 0)
            return own;
        // A call the device has no part in is named only within the
        // session's domain: another tenant's call is none of its business.
        return tbl_legs.get(leg, col::legs::domain).to_int() == domain ? leg : 0;
    }
    if (!is_ivrnode(account))
        return 0;
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    return tbl_cobjs.get(call, col::cobjs::iu).to_int() == account ? leg : 0;
}


