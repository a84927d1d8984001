// Placeholder settings store; see registry.h and SEAMS.md.
#include "system/registry.h"

#include <ctime>
#include <mutex>

#include "core/never_destroyed.h"

namespace {

struct settings_store {
    std::mutex guard;
    str values[registry_setting_count];
    settings_store()
    {
        values[4] = str("3");   // log_keep, days
    }
};

never_destroyed<settings_store> store_storage;

str read_setting(int index)
{
    if (index < 0 || index >= registry_setting_count)
        return str();
    settings_store& store = store_storage.value;
    std::lock_guard<std::mutex> lock(store.guard);
    return store.values[index];
}

}  // namespace

str ctrl_read_registry(int index)
{
    return read_setting(index);
}

str registry_read_nolock(int index)
{
    return read_setting(index);
}

void ctrl_write_registry(int index, const str& value, bool)
{
    if (index < 0 || index >= registry_setting_count)
        return;
    settings_store& store = store_storage.value;
    std::lock_guard<std::mutex> lock(store.guard);
    store.values[index] = value;
}

void seed_random()
{
}

int32_t time_seconds()
{
    return static_cast<int32_t>(std::time(nullptr));
}
