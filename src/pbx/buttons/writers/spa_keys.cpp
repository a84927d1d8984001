// SPA phones: one XML element per setting, named after the key index (and
// the expansion unit for keys numbered "<key>-<unit>").
#include "core/format.h"
#include "core/xml.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

// The extended function: "fnc=..;sub=<target>@$PROXY;ext=<target>@$PROXY".
str extended_function(const key_writer_frame& f, const phone_button& k)
{
    using namespace button_kind;
    const domain_key_codes& c = f.codes;
    const str& t = k.type;
    const str& p = k.parameter;
    str function, subscribe, dial;
    if (is_busy_lamp_kind(t)) {
        function = "blf+cp+sd", subscribe = p, dial = p;
    } else if (t.equals(intercom)) {
        function = "blf+cp+sd", subscribe = c.intercom + p, dial = subscribe;
    } else if (t.equals(vm)) {
        function = "blf+cp+sd", subscribe = c.govm + p, dial = subscribe;
    } else if (t.equals(group)) {
        function = "blf+cp+sd", subscribe = c.pickup;
    } else if (t.equals(speed)) {
        function = "sd", dial = p;
    } else if (t.equals(login)) {
        function = "blf+cp+sd", subscribe = c.agent_toggle + p, dial = subscribe;
    } else if (t.equals(redirect)) {
        function = "blf+cp+sd", subscribe = c.cfat + p, dial = subscribe;
    } else if (t.equals(dnd)) {
        function = "blf+cp+sd", subscribe = c.dndt, dial = subscribe;
    } else if (t.equals(cell)) {
        function = "blf+cp+sd", subscribe = c.c3, dial = subscribe;
    }
    if (function.is_empty())
        return str();
    str text = format("fnc=%s", format_arg_str(function));
    if (!subscribe.is_empty())
        text.append(format(";sub=%s@$PROXY", format_arg_str(subscribe)));
    if (!dial.is_empty())
        text.append(format(";ext=%s@$PROXY", format_arg_str(dial)));
    return text;
}

} // namespace

str write_spa_keys(int account, const str& mac)
{
    const key_writer_frame f = open_key_writer(account, mac);
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str key = k.number.field(0, '-');
        const str unit = k.number.field(1, '-');
        if (!is_plain_key_number(k.number) || !is_name_piece(key, false) || !is_name_piece(unit, false)) {
            log_skipped_key(f, "SPA", k);
            continue;
        }
        str function = extended_function(f, k);
        const str extension = k.type.equals(button_kind::private_line)
                                  ? (k.identity.is_empty() ? str("1") : k.identity)
                                  : str("Disabled");
        const str label = resolve_key_label(account, f.domain, k);
        if (!unit.is_empty()) {
            if (!label.is_empty())
                function.append(format(";nme=%s", format_arg_str(label)));
            texts.push_back(format("<Unit_%s_Key_%s_ ua=\"na\">%m</Unit_%s_Key_%s_>\n", format_arg_str(unit),
                                   format_arg_str(key), format_arg_str(function), format_arg_str(unit),
                                   format_arg_str(key)));
            continue;
        }
        str text = format("<Extension_%s_ ua=\"na\">%m</Extension_%s_>\n", format_arg_str(key),
                          format_arg_str(extension), format_arg_str(key));
        text.append(format("<Short_Name_%s_ ua=\"na\">%m</Short_Name_%s_>\n", format_arg_str(key),
                           format_arg_str(label), format_arg_str(key)));
        text.append(format("<Share_Call_Appearance_%s_ ua=\"na\">private</Share_Call_Appearance_%s_>\n",
                           format_arg_str(key), format_arg_str(key)));
        text.append(format("<Extended_Function_%s_ ua=\"na\">%m</Extended_Function_%s_>\n", format_arg_str(key),
                           format_arg_str(function), format_arg_str(key)));
        texts.push_back(text);
    }
    return join_key_texts(texts);
}
