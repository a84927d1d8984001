#include "pbx/fax_jobs.h"

fax_jobs_record fax_jobs_seam;

void update_fax_status(int call, const str& state, const str&, const str&)
{
    fax_jobs_seam.updates++;
    fax_jobs_seam.last_call = call;
    fax_jobs_seam.last_state = state;
}
