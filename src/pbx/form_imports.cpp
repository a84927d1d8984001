// Placeholders of the form imports; see form_imports.h.
#include "pbx/form_imports.h"

form_imports_seam_state form_imports_seam;

void import_moh_entries(web_session&, int entry)
{
    form_imports_seam.moh++;
    form_imports_seam.last_entry = entry;
}

void import_dial_plan(web_session&, const str& name)
{
    form_imports_seam.dial_plans++;
    form_imports_seam.last_name = name;
}
