// Placeholder of the command bridge; see srv_bridge.h and SEAMS.md.
#include "server/srv_bridge.h"

#include <mutex>

#include "server/settings.h"
#include "system/registry.h"

int64_t srv_posted_setting_count = 0;
str srv_last_posted_name;
str srv_last_posted_text;
int64_t srv_posted_filter_count = 0;

namespace {
std::mutex& post_guard()
{
    static std::mutex guard;
    return guard;
}
}  // namespace

void post_setting(const str& name, const str& text)
{
    std::lock_guard<std::mutex> lock(post_guard());
    srv_posted_setting_count++;
    srv_last_posted_name = name;
    srv_last_posted_text = text;
    // What the setting command's handler will do on arrival.
    srv_store_setting(registry_index_of(name), text);
}

void set_sip_filter(int, const str&)
{
    std::lock_guard<std::mutex> lock(post_guard());
    srv_posted_filter_count++;
}

void nastel_flush()
{
}

void dispatch_srv_events(const str&)
{
}
