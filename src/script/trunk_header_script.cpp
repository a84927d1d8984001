#include "script/trunk_header_script.h"

trunk_header_script_requests trunk_header_script_seam;

bool run_trunk_header_script(int, int, int, bool, const str&, const str& ani, const str& caller_name,
                             const str& number, std::map<str, str>& headers)
{
    trunk_header_script_seam.calls++;
    trunk_header_script_seam.ani = ani;
    trunk_header_script_seam.caller_name = caller_name;
    trunk_header_script_seam.number = number;
    if (!trunk_header_script_seam.running)
        return false;
    for (const auto& [name, value] : trunk_header_script_seam.headers)
        headers[name] = value;
    return true;
}
