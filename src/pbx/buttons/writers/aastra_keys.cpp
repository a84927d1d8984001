// Aastra phones: four "<key> <setting>: <value>" lines per key.
#include "core/format.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

str write_aastra_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        if (t.equals(local))
            continue;
        str type_text, value = k.parameter;
        if (t.equals(private_line))
            type_text = "line";
        else if (is_busy_lamp_kind(t) || t.equals(cell))
            type_text = "blf";
        else if (t.equals(speed))
            type_text = "speeddial";
        else if (t.equals(intercom))
            type_text = "blf", value = c.intercom + k.parameter;
        else if (t.equals(vm))
            type_text = "blf", value = c.govm + k.parameter;
        else if (t.equals(login))
            type_text = "blf", value = c.agent_toggle + k.parameter;
        else if (t.equals(group))
            type_text = "blf", value = c.pickup;
        else if (t.equals(dnd))
            type_text = "dnd";
        const str label = resolve_key_label(account, f.domain, k);
        int line = decimal_value(k.identity);
        if (line <= 0)
            line = 1;
        const str n = line_value(k.number);
        str text = format("%s type: %s\n", format_arg_str(n), format_arg_str(type_text));
        text.append(format("%s label: %s\n", format_arg_str(n), format_arg_str(line_value(label))));
        text.append(format("%s value: %s\n", format_arg_str(n), format_arg_str(line_value(value))));
        text.append(format("%s line: %d\n", format_arg_str(n), format_arg_int(line)));
        texts.push_back(text);
    }
    return join_key_texts(texts);
}
