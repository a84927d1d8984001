// Grandstream phones configured with numbered P-values: four elements per
// key (type, account, label, value), the P numbers taken from the key's
// number and the type code from the key's mode.
#include "core/format.h"
#include "core/text_util.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

bool is_grandstream_blf_kind(const str& type)
{
    using namespace button_kind;
    return is_busy_lamp_kind(type) || type.equals(intercom) || type.equals(vm) || type.equals(dnd) ||
           type.equals(login) || type.equals(cell);
}

// The codes of one mode's row, in the order the kinds are tested.
struct mode_codes {
    int multicast, blf, speed, ldap, dtmf, private_line, record, transfer, other;
};

int type_code(int mode, bool multicast, const str& type)
{
    using namespace button_kind;
    mode_codes m{};
    switch (mode) {
    case 1: m = {23, 11, 10, 21, 15, 0, 0, 18, 0}; break;
    case 2: m = {13, 1, 0, 11, 5, 0, 0, 8, 0}; break;
    case 3:
    case 6: m = {23, 11, 10, 21, 15, 0, 24, 18, -1}; break;
    case 4:
    case 7:
    case 8: m = {13, 1, 0, 11, 5, -1, 14, 8, -1}; break;
    // Mode 5 has no multicast code: a multicast page counts as busy lamp.
    case 5: m = {1, 1, 0, 21, 5, 0, 0, 8, 0}; break;
    default: return 0;
    }
    if (multicast)
        return m.multicast;
    if (is_grandstream_blf_kind(type))
        return m.blf;
    if (type.equals(speed))
        return m.speed;
    if (type.equals(ldap))
        return m.ldap;
    if (type.equals(dtmf))
        return m.dtmf;
    if (type.equals(private_line))
        return m.private_line;
    if (type.equals(record))
        return m.record;
    if (type.equals(transfer))
        return m.transfer;
    return m.other;
}

} // namespace

str write_grandstream_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const auto word = [&](int i, int previous) {
            const str w = k.number.word(i, str(" "));
            return w.is_empty() ? previous + 1 : decimal_value(w);
        };
        const int p1 = decimal_value(k.number.word(0, str(" ")));
        const int p2 = word(1, p1);
        const int p3 = word(2, p2);
        const int p4 = word(3, p3);
        const str& t = k.type;
        const str& p = k.parameter;
        const int mode = decimal_value(k.mode);
        int code = 0;
        str value;
        if (t.equals(grandstream)) {
            for (const str& part : str_split(p, ';')) {
                const str_vector fields = str_split(part, '=');
                if (fields.size() < 2)
                    continue;
                if (fields[0].equals("type"))
                    code = decimal_value(fields[1]);
                else if (fields[0].equals("account"))
                    value = fields[1];
            }
        } else if (t.equals(group)) {
            code = mode == 1 || mode == 3 ? 11 : 1;
            value = c.pickup;
        } else {
            str address;
            const bool multicast = t.equals(page) && find_multicast_page(f.domain, p, address);
            code = type_code(mode, multicast, t);
            if (multicast)
                value = address;
            else if (is_busy_lamp_kind(t) || t.equals(speed) || t.equals(dtmf))
                value = p;
            else if (t.equals(intercom))
                value = c.intercom + p;
            else if (t.equals(vm))
                value = c.govm + p;
            else if (t.equals(login))
                value = c.agent_toggle + p;
            else if (t.equals(redirect))
                value = c.cfat + p;
            else if (t.equals(dnd))
                value = c.dndt;
            else if (t.equals(cell))
                value = c.c3;
        }
        int index = decimal_value(k.identity);
        if (index > 0)
            index--;
        texts.push_back(format("<P%d>%d</P%d>\n<P%d>%d</P%d>\n<P%d>%m</P%d>\n<P%d>%m</P%d>", format_arg_int(p1),
                               format_arg_int(code), format_arg_int(p1), format_arg_int(p2), format_arg_int(index),
                               format_arg_int(p2), format_arg_int(p3),
                               format_arg_str(resolve_key_label(account, f.domain, k)), format_arg_int(p3),
                               format_arg_int(p4), format_arg_str(value), format_arg_int(p4)));
    }
    return join_key_texts(texts);
}
