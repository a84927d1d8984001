// The incoming text messages of "sms.js"; see sms_script.h.
#include "script/sms_script.h"

#include "script/script_calls.h"

void script_receive_sms(int domain, const str& method_token, const str& path, const str& body)
{
    run_script_entry(entry_sms_receive, {script_value::text(method_token), script_value::text(path),
                                         script_value::number(domain), script_value::text(body)});
}
