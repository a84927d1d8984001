// The device applications of "app.js"; see app_script.h.
#include "script/app_script.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/locale/locale.h"
#include "script/script_calls.h"

app_script_answer script_app_request(int domain, int account, int mac_row, const str& method, const str& base,
                                     const str& target, const str& body, const str& content_type)
{
    script_value request = script_value::object();
    request.set("method", method)
        .set("path", target)
        .set("body", body)
        .set("content-type", content_type)
        .set("base", base)
        .set("user", get_account_name(account))
        .set("domain", get_domain_name(domain))
        .set("lang", get_web_language(account))
        .set("username", tbl_macs.get(mac_row, col::macs::adr))
        .set("password", tbl_macs.get(mac_row, col::macs::pass));
    app_script_answer answer;
    const script_result r = run_script_entry(entry_app_request, {request});
    if (!r.ok() || !r.value.is_object())
        return answer;
    // The code goes into the device's status line: anything but a status of
    // three digits fails the script's answer.
    const double code = r.value.has("code") ? r.value.member("code").as_number() : 200;
    if (!(code >= 100 && code <= 599 && code == double(int(code)))) {
        PBX_LOG(fac_script, 2, "Script: system.app answered the code %s, which is no HTTP status",
                format_arg_str(r.value.member("code").as_text()));
        return answer;
    }
    answer.code = int(code);
    answer.explanation = r.value.member("explanation").as_text();
    answer.content_type = r.value.member("content-type").as_text();
    answer.body = r.value.member("body").as_text();
    return answer;
}
