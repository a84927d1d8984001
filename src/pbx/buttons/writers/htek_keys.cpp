// Htek phones: numbered P-value elements; the key's number lists the
// "para" prefix and the parameter numbers of the key's settings.
#include "core/format.h"
#include "core/text_util.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

str p_element(int number, const str& prefix, const char* setting, const str& value)
{
    return format("<P%d para=\"%s.%s\">%m</P%d>\n", format_arg_int(number), format_arg_str(prefix),
                  format_arg_cstr(setting), format_arg_str(value), format_arg_int(number));
}

} // namespace

str write_htek_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str_vector pieces = str_split(k.number, ',');
        const str& prefix = pieces[0];
        if (!is_plain_key_number(prefix) || !is_name_piece(prefix, false)) {
            log_skipped_key(f, "Htek", k);
            continue;
        }
        const auto piece = [&](int i) { return i < static_cast<int>(pieces.size()) ? decimal_value(pieces[i]) : 0; };
        const str& t = k.type;
        int code = 0;
        str value = k.parameter;
        if (t.equals(private_line))
            code = 1;
        else if (is_busy_lamp_kind(t) || t.equals(intercom) || t.equals(vm) || t.equals(redirect) || t.equals(cell))
            code = 3;
        else if (t.equals(login))
            code = 3, value = c.agent_toggle + k.parameter;
        else if (t.equals(group))
            code = 3, value = c.pickup;
        else if (t.equals(speed))
            code = 2;
        else if (t.equals(ldap))
            code = 15;
        else if (t.equals(dnd))
            code = 21;
        const str label = resolve_key_label(account, f.domain, k);
        int line = decimal_value(k.identity) - 1;
        if (line < 0)
            line = 0;
        const str line_text(line, 1);
        str text;
        if (piece(6) != 0) {
            text = p_element(piece(1), prefix, "Type", str(code, 1));
            text.append(p_element(piece(2), prefix, "Mode", str("0")));
            text.append(p_element(piece(3), prefix, "Value", value));
            text.append(p_element(piece(4), prefix, "Label", label));
            text.append(p_element(piece(5), prefix, "Account", line_text));
            text.append(format("<P%d para=\"%s.PickupCode\" />\n", format_arg_int(piece(6)), format_arg_str(prefix)));
        } else {
            const int b = piece(1);
            text = p_element(b, prefix, "KeyType", str(code, 1));
            text.append(p_element(b + 1, prefix, "Value", value));
            text.append(p_element(b + 2, prefix, "Label", label));
            text.append(p_element(b + 3, prefix, "Account", line_text));
            text.append(format("<P%d para=\"%s.PickupCode\" />\n", format_arg_int(b + 4), format_arg_str(prefix)));
        }
        texts.push_back(text);
    }
    return join_key_texts(texts);
}
