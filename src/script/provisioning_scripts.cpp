// The provisioning scripts; see provisioning_scripts.h.
#include "script/provisioning_scripts.h"

#include <map>

#include "pbx/locale/timezone_parameters.h"
#include "script/script_calls.h"
#include "script/script_engine.h"

str script_timezone_data(const str& zone_list, const str& requester, const str& zone)
{
    std::map<str, str> texts;
    std::map<str, int> numbers;
    get_parameters(zone, requester, texts, numbers);
    script_value parameters = script_value::object();
    for (const auto& [name, value] : texts)
        parameters.set(name, value);
    for (const auto& [name, value] : numbers)
        parameters.set(name, script_value::number(value));
    const script_result r = run_script_entry(entry_timezones, {script_value::text(zone_list), parameters});
    return r.ok() ? r.value.as_text() : str();
}

void js_reload_script(const str& name)
{
    // A file the heap never ran is loaded by its first caller anyway; a
    // trunk's files reload in the trunk's own context on their next use.
    if (js_script_loaded(name))
        js_load_script(name);
}
