// The media commands as the server half takes them: play lists, playback
// speed, music on hold, conference announcements and mute, destinations,
// joined ports and mute flags, on three live ports and one conference. The
// input is a sequence of command messages; any of their elements may be
// missing, repeated, cut short or hold any bytes.
#include <cstddef>
#include <cstdint>

#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/conference_mixer.h"
#include "media/rtp_destinations.h"
#include "server/media_paths.h"
#include "server/prompt_commands.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

void prepare(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    if (!p.is_free())
        erase_call_port(index);
    p.index = index;
    call_port_map.emplace(str(call_id), index);
    setup_call_port(p, str(call_id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        init_codec_table();
        for (int i = 0; i < registry_setting_count; i++)
            srv_store_setting(i, str(setting_slot(i).default_value));
        return true;
    }();
    (void)ready;
    if (size > 1 << 16)
        return 0;
    srv_run_mutex.lock("fuzz", 1);
    call_port_map.clear();
    prepare(3, "fuzz-a");
    prepare(4, "fuzz-b");
    prepare(5, "fuzz-c");
    set_conference(*get_call_port(3), 7);
    str message(data, int(size));
    int tag = 0;
    str value;
    while (tlv_decode_next(message, tag, value)) {
        switch (tag % 9) {
        case 0: soap_set_playfile(value); break;
        case 1: soap_set_playback_speed(value); break;
        case 2: soap_set_mohfile(value); break;
        case 3: soap_play_conference_annoucement(value); break;
        case 4: soap_change_rtp_dest(value); break;
        case 5: soap_clear_rtp_dest(value); break;
        case 6: soap_connect_calls(value); break;
        case 7: soap_call_mute(value); break;
        default: soap_conf_mute(value); break;
        }
    }
    for (int i = 3; i <= 5; i++)
        erase_call_port(i);
    call_port_map.clear();
    clear_conference_rooms();
    srv_run_mutex.unlock("fuzz", 2);
    return 0;
}
