#include "server/media_file_commands.h"

#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/local_time.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/command_port_text.h"
#include "server/srv_bridge.h"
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
    tbl_cobjs.set(call, col::cobjs::pcap, stem, true, false);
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
        return;
    }
    hooks::on_file_written(domain, text, name);
}
