#include "call_port_fixture.h"

#include "core/random.h"
#include "media/call_port.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

unsigned char counting_next = 0;

void counting_source(void* out, size_t len)
{
    auto* bytes = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        bytes[i] = counting_next++;
}

}  // namespace

void call_port_test::SetUp()
{
    for (int i = 0; i < registry_setting_count; i++)
        srv_store_setting(i, str(setting_slot(i).default_value));
    start_log_capture();
    free_every_port();
    take_events();
}

void call_port_test::TearDown()
{
    set_random_source(nullptr);
    free_every_port();
    take_events();
    stop_log_capture();
}

void free_every_port()
{
    for (int i = 0; i < call_port_count; i++) {
        call_port* port = get_call_port(i);
        if (!port->is_free())
            erase_call_port(i);
    }
    call_port_map.clear();
    port_cursor = 0;
}

std::vector<str> take_events()
{
    std::vector<str> events;
    event_queue.mutex.lock("take_events", 1);
    for (const str& e : event_queue.events)
        events.push_back(e);
    event_queue.events.clear();
    event_queue.mutex.unlock("take_events", 2);
    return events;
}

bool decode_event(const str& event, int& tag, str& value)
{
    str rest = event;
    return tlv_decode_next(rest, tag, value);
}

str tlv_element(const str& value, int wanted)
{
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element))
        if (tag == wanted)
            return element;
    return str();
}

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

void use_counting_random(unsigned char start)
{
    counting_next = start;
    set_random_source(counting_source);
}
