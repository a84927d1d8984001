// Placeholder; see recording_access.h and SEAMS.md.
#include "web/rest/recording_access.h"

#include "core/format.h"

std::vector<str> recording_access_entries;

void log_recording_access(int recording_row, const str& user, const str& device, const str& address)
{
    recording_access_entries.push_back(format("%d %s %s %s", format_arg_int(recording_row), format_arg_str(user),
                                              format_arg_str(device), format_arg_str(address)));
}
