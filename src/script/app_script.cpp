// Placeholder; see app_script.h and SEAMS.md.
#include "script/app_script.h"

int app_script_requests = 0;

app_script_answer script_app_request(int, int, int, const str&, const str&, const str&, const str&, const str&)
{
    app_script_requests++;
    return app_script_answer();
}
