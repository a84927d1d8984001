#include "server/system_notices.h"

#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/threads.h"

uint32_t rtp_timeout_notices = 0;
uint32_t call_timeout_notices = 0;

void out_admin_email(int domain, const str& type, const str& subject, const str& body, const str& attachment)
{
    str elements = bridge_element(notice_fields::type, type);
    elements.append(tlv_encode_int(tlv_domain, domain));
    bridge_put(elements, notice_fields::subject, subject);
    if (!body.is_empty())
        bridge_put(elements, notice_fields::body, body);
    if (!attachment.is_empty())
        bridge_put(elements, notice_fields::attachment, attachment);
    out_post(tlv_encode(evt_admin_email, elements));
}

void soap_admin_email(const str& value)
{
    str subject, body, attachment, type;
    int domain = 0;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case notice_fields::subject.tag: subject = element; break;
        case notice_fields::body.tag: body = element; break;
        case notice_fields::attachment.tag: attachment = element; break;
        case notice_fields::type.tag: type = element; break;
        case tlv_domain: domain = element.to_int(); break;
        default: break;  // an element of a newer builder: skipped
        }
    }
    if (subject.is_empty())
        return;
    const int index = registry_index_of(type);
    if (index == registry_not_found)
        return;
    hooks::send_event_mail(domain, index, subject, body, attachment);
    ctrl_run_mutex.must_own("soap_admin_email", 1);
    if (index == setting::email_rtp_timeout)
        rtp_timeout_notices++;
    else if (index == setting::email_call_timeout)
        call_timeout_notices++;
}

void out_trunk_status(const str& trunk_key, const str& status, const str& minor, const str& metrics,
                      const std::set<str>& addresses)
{
    str elements = bridge_element(notice_fields::trunk_key, trunk_key);
    if (!status.is_empty())
        bridge_put(elements, notice_fields::status, status);
    if (!minor.is_empty())
        bridge_put(elements, notice_fields::minor, minor);
    if (!metrics.is_empty())
        bridge_put(elements, notice_fields::metrics, metrics);
    for (const str& address : addresses)
        bridge_put(elements, notice_fields::address, address);
    out_post(tlv_encode(evt_trunk_status, elements));
}

void handle_trunk_status(const str& value)
{
    str key, status, minor, metrics;
    str_vector addresses;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case notice_fields::trunk_key.tag: key = element; break;
        case notice_fields::status.tag: status = element; break;
        case notice_fields::minor.tag: minor = element; break;
        case notice_fields::metrics.tag: metrics = element; break;
        case notice_fields::address.tag: addresses.push_back(element); break;
        default: break;  // an element of a newer builder: skipped
        }
    }
    const int row = key.to_int();
    if (row <= 0 || !tbl_trunks.row_exists(row))
        return;
    const str send_email = tbl_trunks.get(row, col::trunks::send_email);
    const str stored_status = tbl_trunks.get(row, col::trunks::status);
    const str name = tbl_trunks.get(row, col::trunks::name);
    const int domain = tbl_trunks.get(row, col::trunks::domain).to_int();
    const str joined = str_join(addresses, ' ');

    // A report is the trunk's run-time state, not its configuration: it is
    // written without the change notice, which would send the trunk to the
    // server half again and so start its registration over; a registration
    // that fails at once then reported, restarted and failed in a loop.
    if (status != stored_status) {
        str description;
        if (minor.is_empty())
            description = format("%s (%d) changed to \"%s\"", format_arg_str(name), format_arg_int(row),
                                 format_arg_str(status));
        else
            description = format("%s (%d) changed to \"%s\" (%s)", format_arg_str(name), format_arg_int(row),
                                 format_arg_str(status), format_arg_str(minor));
        if (!status.is_empty()) {
            PBX_LOG_DOMAIN(fac_trunk, 2, domain, "Trunk status %s", format_arg_str(description));
            tbl_trunks.set(row, col::trunks::status, status, save::later);
        }
        tbl_trunks.set(row, col::trunks::minor, minor, save::later);
        tbl_trunks.set(row, col::trunks::staadr, joined, save::now);
        // An address-only report changes no status: nothing to tell the owner.
        if (!status.is_empty() && (send_email == "true" || send_email == "all"))
            hooks::send_event_mail(domain, setting::email_trunk_change, format("Status change on trunk %s", format_arg_str(name)),
                             wrap_text(format("Trunk %s. This is a notification email. Do not reply.",
                                              format_arg_str(description)),
                                       72),
                             str());
    } else {
        if (tbl_trunks.get(row, col::trunks::minor) != minor)
            tbl_trunks.set(row, col::trunks::minor, minor, save::now);
        if (tbl_trunks.get(row, col::trunks::staadr) != joined)
            tbl_trunks.set(row, col::trunks::staadr, joined, save::now);
    }
    if (!metrics.is_empty() && (send_email == "metrics" || send_email == "all"))
        hooks::send_event_mail(domain, setting::email_trunk_change,
                         format("Registration Metrics for trunk %s", format_arg_str(name)), metrics, str());
}
