// Placeholder bodies; the subsystems that own these replace them.
#include "pbx/incoming_seams.h"

incoming_seams_record incoming_seams;

bool run_trunk_number_script(int, const std::vector<str>&, str&, str&)
{
    incoming_seams.number_scripts++;
    return false;
}

bool start_caller_id_lookup(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&)
{
    incoming_seams.caller_id_lookups++;
    return false;
}
