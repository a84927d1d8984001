#include "system/srv_registry.h"

#include <utility>

#include "system/registry.h"
#include "system/threads.h"

namespace {

// At namespace scope, where a read needs no check that the array was made
// (a function's static costs one on each of the many reads of a call); made
// before the objects of other files, which may store settings.
[[gnu::init_priority(101)]] str setting_copies[registry_setting_count];
// What each copy reads as, worked out where it is stored; zero before the
// first store, as the empty copy reads.
int setting_numbers[registry_setting_count];
bool setting_true[registry_setting_count];

inline str* copies()
{
    return setting_copies;
}

// A control loop's flush runs the commands (nastel_soap) on this thread.
thread_local bool running_commands = false;

}  // namespace

str srv_read_registry(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    // The control half reads its own copy; the server half's code run by a
    // control loop's flush holds ctrl_run_mutex too, and reads this one.
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    if (index < 0 || index >= registry_setting_count)
        return str();
    return copies()[index];
}

const str& srv_registry_cell(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    static const str none;
    if (index < 0 || index >= registry_setting_count)
        return none;
    return copies()[index];
}

int srv_registry_int(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    if (index < 0 || index >= registry_setting_count)
        return 0;
    return setting_numbers[index];
}

bool srv_registry_true(int index)
{
    srv_run_mutex.must_own("srv_read_registry", index);
    if (!commands_run_by_control_loop())
        ctrl_run_mutex.must_not_own("srv_read_registry", index);
    if (index < 0 || index >= registry_setting_count)
        return false;
    return setting_true[index];
}

void srv_store_setting(int index, const str& value)
{
    if (index < 0 || index >= registry_setting_count)
        return;
    copies()[index] = value;
    setting_numbers[index] = value.to_int();
    setting_true[index] = value == "true";
}

str srv_exchange_setting(int index, const str& value)
{
    if (index < 0 || index >= registry_setting_count)
        return str();
    str old = copies()[index];
    copies()[index] = value;
    setting_numbers[index] = value.to_int();
    setting_true[index] = value == "true";
    return old;
}

bool commands_run_by_control_loop()
{
    return running_commands;
}

void set_commands_run_by_control_loop(bool running)
{
    running_commands = running;
}
