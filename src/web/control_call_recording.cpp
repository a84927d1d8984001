// Placeholder; see control_call_recording.h and SEAMS.md.
#include "web/control_call_recording.h"

#include "core/format.h"

std::vector<str> call_recording_commands;

void control_call_recording(int account, const str& command)
{
    call_recording_commands.push_back(format("%d %s", format_arg_int(account), format_arg_str(command)));
}
