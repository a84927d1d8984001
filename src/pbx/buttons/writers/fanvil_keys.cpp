// Fanvil phones, in both their syntaxes: XML key elements (fanvil2) and
// three text lines per key (fanvil1). A key's number names its key area,
// its index and the selector that the template's tag argument picks.
#include "core/format.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

struct fanvil_key {
    int type = 0;
    str value;
    str title;
    str icon;
};

enum class fanvil_syntax { xml, text };

// Settings of a "fanvil" key: "type=..;value=..;title=..;icon=..".
void read_vendor_settings(const str& parameter, fanvil_syntax syntax, fanvil_key& key)
{
    for (const str& part : str_split(parameter, ';')) {
        const int eq = part.find_char('=');
        if (eq < 1)
            continue;
        const str name = part.left(eq);
        const str value = part.substr_from(eq + 1);
        if (name.equals("type"))
            key.type = decimal_value(value);
        else if (name.equals("value"))
            key.value = value;
        else if (name.equals("title"))
            key.title = value;
        else if (name.equals("icon") && syntax == fanvil_syntax::xml)
            key.icon = value;
    }
}

// The keys of the selected area, each with its prefix and index; the
// values by kind as the two syntaxes write them.
template <typename Write>
str write_fanvil(int account, const str& mac, const str& selector, const str& base_url, fanvil_syntax syntax,
                 Write write)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    const bool xml = syntax == fanvil_syntax::xml;
    std::vector<str> entries;
    for (const phone_button& k : f.keys) {
        const str_vector words = str_split(k.number, ' ');
        if (words.size() < 3 || !words[2].equals(selector))
            continue;
        const str& t = k.type;
        if (t.equals(local))
            continue;
        if (xml && (!is_plain_key_number(k.number) || !is_name_piece(words[0], true))) {
            log_skipped_key(f, "Fanvil", k);
            continue;
        }
        fanvil_key key;
        key.value = xml ? k.parameter : str();
        key.title = resolve_key_label(account, f.domain, k);
        key.icon = "Green";
        int line_number = decimal_value(k.identity);
        if (line_number < 1)
            line_number = 1;
        const str line = xml ? str(line_number, 1) : (k.identity.is_empty() ? str("1") : k.identity);
        const int target = find_account(f.domain, k.parameter);
        const str name = get_account_name(target);
        const auto at_line = [&](const str& user, const char* tail) {
            return format("%s@%s/%s", format_arg_str(user), format_arg_str(line), format_arg_cstr(tail));
        };
        str address;
        if (t.equals(private_line)) {
            key.type = 2;
            if (xml)
                key.value = format("SIP%d", format_arg_int(line_number));
        } else if (t.equals(dtmf)) {
            key.type = 4;
            if (!xml)
                key.value = k.parameter;
        } else if (t.equals(page) && find_multicast_page(f.domain, k.parameter, address)) {
            key.type = 14, key.value = address + str(xml ? "/PCMU" : "/0");
        } else if (t.equals(page)) {
            if (target != 0)
                key.type = 1, key.value = at_line(name, "bc") + c.pickup;
        } else if (t.equals(group)) {
            key.type = 1, key.value = at_line(c.pickup, "bc");
        } else if (t.equals(park)) {
            if (target != 0)
                key.type = 1, key.value = xml ? at_line(name, "c") : at_line(name, "bc") + c.pickup;
        } else if (is_busy_lamp_kind(t)) {
            if (target != 0)
                key.type = 1, key.value = at_line(name, xml ? "bb" : "bc") + c.pickup;
        } else if (t.equals(speed)) {
            key.type = 1, key.value = at_line(k.parameter, "f");
        } else if (t.equals(intercom)) {
            if (target != 0)
                key.type = 1, key.value = at_line(c.intercom + name, "bc");
        } else if (t.equals(vm)) {
            if (target != 0)
                key.type = 1, key.value = at_line(c.govm + name, "bc");
        } else if (t.equals(ldap)) {
            key.type = 3;
            key.value = xml ? format("F_LDAPCONTACTS:%s", format_arg_str(line))
                            : format("F_LDAP@%s", format_arg_str(line));
        } else if (t.equals(record)) {
            key.type = 3, key.value = xml ? str("F_RECORD") : str("F_REC");
        } else if (t.equals(minibrowser)) {
            const int row = tbl_macs.find_first(col::macs::adr, mac);
            if (xml && row > 0) {
                str scheme, host;
                if (base_url.left(8).equals("https://"))
                    scheme = "https://", host = base_url.substr_from(8);
                else if (base_url.left(7).equals("http://"))
                    scheme = "http://", host = base_url.substr_from(7);
                key.type = 21;
                // The phone's own password goes only into its own file.
                key.value = format("%s%s:%s@%s/app/fanvil", format_arg_str(scheme), format_arg_str(mac),
                                   format_arg_str(tbl_macs.get(row, col::macs::pass)), format_arg_str(host));
            }
        } else if (t.equals(fanvil)) {
            read_vendor_settings(k.parameter, syntax, key);
        }
        entries.push_back(write(words[0], words[1], key));
    }
    return join_key_texts(entries);
}

} // namespace

str write_fanvil2_keys(int account, const str& mac, const str& filter, const str& base_url)
{
    return write_fanvil(account, mac, filter, base_url, fanvil_syntax::xml,
                        [](const str& prefix, const str& index, const fanvil_key& key) {
                            return format("<%s index=\"%m\">\n <Type>%d</Type>\n <Value>%m</Value>\n"
                                          " <Title>%m</Title>\n <ICON>%m</ICON>\n</%s>\n",
                                          format_arg_str(prefix), format_arg_str(index), format_arg_int(key.type),
                                          format_arg_str(key.value), format_arg_str(key.title),
                                          format_arg_str(key.icon), format_arg_str(prefix));
                        });
}

str write_fanvil1_keys(int account, const str& mac, const str& filter)
{
    return write_fanvil(account, mac, filter, str(), fanvil_syntax::text,
                        [](const str& prefix, const str& index, const fanvil_key& key) {
                            const str p = line_value(prefix);
                            const str i = line_value(index);
                            str text = format("%s%s Type         :%d\n", format_arg_str(p), format_arg_str(i),
                                              format_arg_int(key.type));
                            text.append(format("%s%s Value        :%s\n", format_arg_str(p), format_arg_str(i),
                                               format_arg_str(line_value(key.value))));
                            text.append(format("%s%s Title        :%s", format_arg_str(p), format_arg_str(i),
                                               format_arg_str(line_value(key.title).replace_all(str(":"), str()))));
                            return text;
                        });
}
