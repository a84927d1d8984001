// Start-up of the script host; see script_host.h.
#include "script/script_host.h"

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "script/script_engine.h"

void js_init()
{
    if (js_heap() == nullptr)
        return;
    const str manifest = script_file_text(str("manifest.json"));
    if (manifest.is_empty())
        return;
    const json_value parsed(manifest);
    if (parsed.kind != json_object) {
        PBX_LOG(fac_script, 1, "Script: manifest.json is no JSON object");
        return;
    }
    for (const json_value& entry : json_get_array(parsed, str("scripts")).array()) {
        if (entry.kind != json_string)
            continue;
        if (js_load_script(entry.text))
            PBX_LOG(fac_script, 5, "Script: Loaded start-up script %s", format_arg_str(entry.text));
        else
            PBX_LOG(fac_script, 1, "Script: Start-up script %s did not run", format_arg_str(entry.text));
    }
}

void run_pbxinit_script()
{
    if (js_load_script_file(str("pbxinit.js")) == script_ran)
        PBX_LOG(fac_script, 5, "Script: Ran pbxinit.js");
}
