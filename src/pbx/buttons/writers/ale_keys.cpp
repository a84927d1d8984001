// ALE phones: four "setting" elements per key, named after the key on the
// phone ("PhoneProgKey<key>") or on an add-on module
// ("Aom<module>ProgramKey<key>").
#include "core/format.h"
#include "core/text_util.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

str write_ale_keys(int account, const str& mac, const str& model)
{
    (void)model;
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        if (t.equals(local))
            continue;
        const str_vector pieces = str_split(k.number, ' ');
        bool named = is_plain_key_number(k.number);
        for (const str& piece : pieces)
            named = named && is_name_piece(piece, false);
        if (!named) {
            log_skipped_key(f, "ALE", k);
            continue;
        }
        {
            int code = 0;
            str value = k.parameter;
            if (t.equals(private_line))
                code = 60;
            else if (t.equals(conference))
                code = 6;
            else if (t.equals(park))
                code = 17;
            else if (t.equals(page)) {
                str address;
                code = 66;
                if (find_multicast_page(f.domain, k.parameter, address))
                    value = address;
            } else if (is_busy_lamp_kind(t) || t.equals(cell))
                code = 59;
            else if (t.equals(speed))
                code = 1;
            else if (t.equals(intercom))
                code = 21, value = c.intercom + k.parameter;
            else if (t.equals(vm))
                code = 5, value = c.govm + k.parameter;
            else if (t.equals(login))
                code = 59, value = c.agent_toggle + k.parameter;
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
            const str label = resolve_key_label(account, f.domain, k);
            const str id = pieces.size() >= 2
                               ? format("Aom%sProgramKey%s", format_arg_str(pieces[1]), format_arg_str(pieces[0]))
                               : format("PhoneProgKey%s", format_arg_str(pieces[0]));
            int line = decimal_value(k.identity);
            if (line <= 0)
                line = 1;
            str text = format("<setting id=\"%sNumber\" value=\"%m\" override=\"true\"/>\n", format_arg_str(id),
                              format_arg_str(value));
            text.append(format("<setting id=\"%sLabel\" value=\"%m\" override=\"true\"/>\n", format_arg_str(id),
                               format_arg_str(label)));
            text.append(format("<setting id=\"%sType\" value=\"%d\" override=\"true\"/>\n", format_arg_str(id),
                               format_arg_int(code)));
            text.append(format("<setting id=\"%sAccount\" value=\"%d\" override=\"true\"/>\n", format_arg_str(id),
                               format_arg_int(line)));
            texts.push_back(text);
        }
    }
    return join_key_texts(texts);
}
