#include "system/reboot_file.h"

#include <unistd.h>

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"

namespace {

void real_sleep(int seconds)
{
    sleep(unsigned(seconds));
}

reboot_sleep_fn reboot_sleep = real_sleep;

}  // namespace

void set_reboot_sleep(reboot_sleep_fn fn)
{
    reboot_sleep = fn ? fn : real_sleep;
}

void run_reboot_sleep(int seconds)
{
    reboot_sleep(seconds);
}

void write_reboot_file(const char* reason)
{
    write_file(format("{\"reason\":\"%s\"}", format_arg_cstr(reason)), str("reboot.txt"));
}

void read_reboot_file(str& reason, str& location)
{
    str text = read_file(str("reboot.txt"), true);
    remove_file(str("reboot.txt"), true);
    reason = str("unknown");
    location.clear();
    if (text.is_empty())
        return;
    json_value value(text);
    reason = json_get_string(value, str("reason"));
    location = json_get_string(value, str("location"));
}
