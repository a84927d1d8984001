#include "server/media_file_commands.h"

#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/tlv_message.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/media_file.h"
#include "media/port_lookup.h"
#include "server/command_port_text.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"
#include "system/file_notify.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

void post_set_pcap(const str& call_id, int call, const str& stem, bool with_stem)
{
    str elements = tlv_encode(tlv_port_call_id, call_id);
    elements.append(tlv_encode_int(tlv_call_object, call));
    if (with_stem)
        elements.append(tlv_encode(tlv_pcap_file, stem));
    nastel_post(tlv_encode(cmd_set_pcap, elements));
}

// A call object number: decimal with an optional "-", within 32 bits; a
// number that does not fit is no number rather than a wrapped one.
bool parse_call_number(const str& text, int& number)
{
    const bool negative = !text.is_empty() && text.at(0) == '-';
    const int begin = negative ? 1 : 0;
    if (text.length() == begin || text.length() - begin > 10)
        return false;
    int64_t value = 0;
    for (int i = begin; i < text.length(); i++) {
        const unsigned char c = text.bytes()[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return false;
    number = int(value);
    return true;
}
}  // namespace

void flush_audio_file(const str& name)
{
    nastel_post(tlv_encode(cmd_audio_flush, tlv_encode(53, name)));
}

void delete_media_file(int owner, const str& name, bool keep)
{
    str elements = tlv_encode(tlv_name, name);
    elements.append(tlv_encode_flag(16, keep));
    nastel_post(tlv_encode(cmd_delete_file, elements));
    notify_file_deleted(owner);
}

str make_capture_file_name()
{
    const local_time local =
        hooks::zone_local_time(int64_t(time_ms::now().value / 1000), ctrl_read_registry(setting::timezone));
    return format("pcap/%04d%02d%02d/%02d%02d", format_arg_int(local.year), format_arg_int(local.month),
                  format_arg_int(local.day), format_arg_int(local.hours), format_arg_int(local.minutes));
}

void set_call_pcap(const str& call_id, int call)
{
    if (call <= 0) {
        post_set_pcap(call_id, call, str(), false);
        return;
    }
    post_set_pcap(call_id, call, call_capture_stem(call, call_id), true);
}

str call_capture_stem(int call, const str& call_id)
{
    str stem = tbl_cobjs.get(call, col::cobjs::pcap);
    if (!stem.is_empty())
        return stem;
    stem = make_capture_file_name();
    tbl_cobjs.set(call, col::cobjs::pcap, stem, save::now);
    for (int leg : tbl_legs.find_all(col::legs::ref, str(call, 0))) {
        const str other = tbl_legs.get(leg, col::legs::cid);
        if (other != call_id && !other.is_empty())
            post_set_pcap(other, call, stem, true);
    }
    return stem;
}

void handle_file_written(const str& value)
{
    str name, text, failed;
    int domain = 0;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case 53: name = element; break;
        case tlv_packet: text = element; break;
        case tlv_domain:
            if (!parse_command_int(element, domain))
                domain = 0;
            break;
        case 16: failed = element; break;
        default: PBX_LOG(fac_soap, 9, "File written: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // A file cut short is no recording or fax to hand on as done.
    if (failed == "true") {
        PBX_LOG(fac_general, 2, "Media file %s could not be written whole", format_arg_str(name));
        hooks::on_file_cut_short(domain, text, name);
        return;
    }
    hooks::on_file_written(domain, text, name);
}

void soap_set_pcap(const str& value)
{
    srv_run_mutex.must_own("soap_set_pcap", 0);
    str rest = value, element, prefix;
    port_reference port_ref;
    int tag = 0;
    int number = 0;
    bool number_valid = false;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: port_ref.number = element; break;
        case tlv_port_call_id: port_ref.call_id = element; break;
        case media_file_fields::call_object.tag: number_valid = parse_call_number(element, number); break;
        case media_file_fields::pcap_file.tag: prefix = element; break;
        default: break;   // an element of a newer builder
        }
    }
    if (!number_valid) {
        PBX_LOG(fac_sip, 4, "Set PCAP: no valid call number");
        return;
    }
    const int index = lookup_index(port_ref);
    if (index < 0)
        return;
    if (call_port* port = get_call_port(index))
        port->start_pcap(number, prefix);
}

void soap_delete_file(const str& value)
{
    srv_run_mutex.must_own("soap_delete_file", 0);
    str rest = value, element, name;
    bool cache_only = false;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case media_file_fields::name.tag: name = element; break;
        case media_file_fields::cache_only.tag: cache_only = element == "true"; break;
        default: break;   // an element of a newer builder
        }
    }
    if (!name.is_empty())
        delete_something(name, cache_only);
}

void soap_audio_flush(const str& value)
{
    srv_run_mutex.must_own("soap_audio_flush", 0);
    str rest = value, element, name;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element))
        if (tag == media_file_fields::file_name.tag)
            name = element;
    if (!name.is_empty())
        audio_flush(name);
}
