#include "system/threads.h"

#include <pthread.h>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/pool.h"
#include "core/timer.h"
#include "system/registry.h"

namespace {
never_destroyed<srv_event_queue> event_queue_storage;
}  // namespace
srv_event_queue& event_queue = event_queue_storage.value;
debug_mutex network_config_mutex;

const char* const thread_names[6] = {"pbx-rtp", "pbx-sip", "pbx-sip-timer", "pbx-job", "pbx-log", "pbx-media-file"};

void parse_thread_level(const str& text, unsigned levels[5])
{
    static const char* const names[5] = {"ctrl", "srv", "log", "ip", "str"};
    for (int i = 0; i < 5; i++)
        levels[i] = 0;
    for (int n = 0;; n++) {
        str item = text.field(n, ' ');
        if (item.is_empty())
            break;
        int equals = item.find_char('=');
        str name = equals < 0 ? item : item.left(equals);
        str level = equals < 0 ? str() : item.substr_from(equals + 1);
        for (int i = 0; i < 5; i++)
            if (name == names[i])
                levels[i] = unsigned(level.to_int());
    }
}

void apply_thread_level(const str& text)
{
    unsigned levels[5];
    parse_thread_level(text, levels);
    ctrl_run_mutex.set_debug_level(levels[0]);
    srv_run_mutex.set_debug_level(levels[1]);
    log_mutex.set_debug_level(levels[2]);
    network_config_mutex.set_debug_level(levels[3]);
    set_string_mutex_debug_level(levels[4]);
}

size_t event_queue_size()
{
    event_queue.mutex.lock("event_queue_size", 1);
    size_t n = event_queue.events.size();
    event_queue.mutex.unlock("event_queue_size", 2);
    return n;
}
