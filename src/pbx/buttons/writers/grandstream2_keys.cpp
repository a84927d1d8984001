// Grandstream phones configured with named items: one "pks.<key>" item per
// key with its key mode, account, description and value.
#include "core/format.h"
#include "core/text_util.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

str mode_only_item(const str& number, const char* mode)
{
    return format("<item name=\"pks.%m\">\n  <part name=\"keyMode\">%s</part>\n</item>\n", format_arg_str(number),
                  format_arg_cstr(mode));
}

str full_item(const str& number, const str& mode, int account, const str& description, const str& value)
{
    return format("<item name=\"pks.%m\">\n  <part name=\"keyMode\">%m</part>\n  <part name=\"account\">Account%d</part>\n"
                  "  <part name=\"description\">%m</part>\n  <part name=\"value\">%m</part>\n</item>\n",
                  format_arg_str(number), format_arg_str(mode), format_arg_int(account), format_arg_str(description),
                  format_arg_str(value));
}

} // namespace

str write_grandstream2_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> items;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        const str& p = k.parameter;
        int number = decimal_value(k.identity);
        if (number >= 0)
            number++;
        const str label = resolve_key_label(account, f.domain, k);
        const auto blf = [&](const char* mode, const str& value) {
            return full_item(k.number, str(mode), number, label, value);
        };
        str address;
        str item;
        if (t.equals(grandstream)) {
            str mode, value, description;
            for (const str& part : str_split(p, ';')) {
                const str_vector fields = str_split(part, '=');
                if (fields.size() < 2)
                    continue;
                if (fields[0].equals("type"))
                    mode = fields[1];
                else if (fields[0].equals("account"))
                    value = fields[1];
                else if (fields[0].equals("label"))
                    description = fields[1];
            }
            item = full_item(k.number, mode, number, description, value);
        } else if (t.equals(local))
            item = mode_only_item(k.number, "None");
        else if (t.equals(private_line))
            item = mode_only_item(k.number, "Line");
        else if (t.equals(group))
            item = blf("BLF", c.pickup);
        else if (t.equals(page) && find_multicast_page(f.domain, p, address))
            item = blf("MulticastPaging", address);
        else if (is_busy_lamp_kind(t))
            item = blf("BLF", p);
        else if (t.equals(intercom))
            item = blf("BLF", c.intercom + p);
        else if (t.equals(vm))
            item = blf("VoiceMail", c.govm + p);
        else if (t.equals(speed))
            item = blf("SpeedDial", p);
        else if (t.equals(dtmf))
            item = blf("DialDTMF", p);
        else if (t.equals(login))
            item = blf("BLF", c.agent_toggle + p);
        else if (t.equals(redirect))
            item = blf("BLF", c.cfat + p);
        else if (t.equals(dnd))
            item = blf("BLF", c.dndt);
        else if (t.equals(cell))
            item = blf("BLF", c.c3);
        else if (t.equals(record))
            item = format("<item name=\"pks.%m\">\n  <part name=\"keyMode\">Record</part>\n"
                          "  <part name=\"account\">Account%d</part>\n  <part name=\"description\">%m</part>\n</item>\n",
                          format_arg_str(k.number), format_arg_int(number), format_arg_str(label));
        else
            item = mode_only_item(k.number, "None");
        items.push_back(item);
    }
    return join_key_texts(items);
}
