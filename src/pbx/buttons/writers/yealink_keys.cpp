// Yealink phones: six "<prefix>.<setting> = <value>" lines per key.
#include "core/format.h"
#include "core/text_util.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

str write_yealink_keys(int account, const str& mac, const str& model)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        if (t.equals(local))
            continue;
        int code = 0;
        str value = k.parameter, pickup, phonebook;
        if (t.equals(private_line))
            code = 15;
        else if (t.equals(park))
            code = 10;
        else if (t.equals(page)) {
            str address;
            code = 16;
            if (find_multicast_page(f.domain, k.parameter, address))
                code = 24, value = address;
        } else if (is_busy_lamp_kind(t) || t.equals(cell))
            code = 16;
        else if (t.equals(prefix))
            code = 40;
        else if (t.equals(url))
            code = 17;
        else if (t.equals(speed))
            code = 13;
        else if (t.equals(intercom))
            code = 16, value = c.intercom + k.parameter;
        else if (t.equals(vm))
            code = 16, value = c.govm + k.parameter;
        else if (t.equals(login))
            code = 16, value = c.agent_toggle + k.parameter;
        else if (t.equals(group))
            code = 16, value = c.pickup;
        else if (t.equals(ldap))
            code = 38;
        else if (t.equals(dnd))
            code = 5;
        else if (t.equals(redirect))
            code = 2;
        else if (t.equals(dtmf))
            code = 11;
        else if (t.equals(record))
            code = 25;
        else if (t.equals(yealink)) {
            for (const str& item : str_split(k.parameter, ';')) {
                const int eq = item.find_char('=');
                if (eq <= 0)
                    continue;
                const str name = item.left(eq);
                const str v = item.substr_from(eq + 1);
                if (name.equals("value"))
                    value = v;
                else if (name.equals("type"))
                    code = decimal_value(v);
                else if (name.equals("pickup"))
                    pickup = v;
                else if (name.equals("phonebook"))
                    phonebook = v;
            }
        }
        str label = resolve_key_label(account, f.domain, k);
        int line = decimal_value(k.identity);
        if (line < 1)
            line = 1;
        // These models count their lines from 0.
        if (model.equals("T38G") || model.equals("T32G"))
            line--;
        const str line_text = code != 0 ? str(line, 1) : str("null");
        const str type_text = code != 0 ? str(code, 1) : str("null");
        if (pickup.is_empty() && !k.pickup.is_empty())
            pickup = k.pickup;
        for (str* v : {&value, &pickup, &phonebook, &label})
            if (v->is_empty())
                *v = "%NULL%";
        const str n = line_value(k.number);
        str text = format("%s.line = %s\n", format_arg_str(n), format_arg_str(line_text));
        text.append(format("%s.value = %s\n", format_arg_str(n), format_arg_str(line_value(value))));
        text.append(format("%s.pickup_value = %s\n", format_arg_str(n), format_arg_str(line_value(pickup))));
        text.append(format("%s.type = %s\n", format_arg_str(n), format_arg_str(type_text)));
        text.append(format("%s.xml_phonebook = %s\n", format_arg_str(n), format_arg_str(line_value(phonebook))));
        text.append(format("%s.label = %s\n", format_arg_str(n), format_arg_str(line_value(label))));
        texts.push_back(text);
    }
    return join_key_texts(texts);
}
