// Polycom phones: line keys by category and index, monitored contacts in
// the attendant resource list, and the speed-dial directory the SpeedDial
// line keys point into (the n-th "speed" key is directory entry n).
#include "core/format.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"
#include "pbx/leg/leg_helpers.h"

str write_polycom_keys(int account, const str& mac)
{
    using namespace button_kind;
    key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    // Every phone gets at least its first line key.
    if (f.keys.empty()) {
        phone_button first;
        first.number = "1";
        first.type = private_line;
        f.keys.push_back(first);
    }
    std::vector<str> line_keys, attendants;
    int speed_dials = 1;
    for (const phone_button& k : f.keys) {
        // The number is part of the setting's name.
        if (!is_plain_key_number(k.number) || !is_name_piece(k.number, false)) {
            log_skipped_key(f, "Polycom", k);
            continue;
        }
        const str& n = k.number;
        const str& t = k.type;
        if (t.equals(none)) {
            line_keys.push_back(format("lineKey.%s.category=\"Unassigned\"\n", format_arg_str(n)));
        } else if (t.equals(private_line)) {
            int line = decimal_value(k.identity);
            if (line <= 0)
                line = 1;
            line_keys.push_back(format("lineKey.%s.category=\"Line\"\nlineKey.%s.index=\"%d\"\n", format_arg_str(n),
                                       format_arg_str(n), format_arg_int(line)));
        } else if (t.equals(speed)) {
            line_keys.push_back(format("lineKey.%s.category=\"SpeedDial\"\nlineKey.%s.index=\"%d\"\n",
                                       format_arg_str(n), format_arg_str(n), format_arg_int(speed_dials++)));
        } else {
            const int target = find_account(f.domain, k.parameter);
            str address;
            if (t.equals(intercom) && target != 0)
                address = c.intercom + get_account_name(target);
            else if (t.equals(vm) && target != 0)
                address = c.govm + get_account_name(target);
            else if (t.equals(group))
                address = c.pickup;
            else if (t.equals(login))
                address = c.agent_toggle + k.parameter;
            else
                address = get_account_name(target);
            line_keys.push_back(format("lineKey.%s.category=\"BLF\"\n", format_arg_str(n)));
            const int entry = static_cast<int>(attendants.size()) + 1;
            str text = format("attendant.resourceList.%d.address=\"%m\"\n", format_arg_int(entry),
                              format_arg_str(address));
            text.append(format("attendant.resourceList.%d.label=\"%m\"\n", format_arg_int(entry),
                               format_arg_str(resolve_key_label(account, f.domain, k))));
            text.append(format("attendant.resourceList.%d.type=\"%m\"\n", format_arg_int(entry),
                               format_arg_str(str("normal"))));
            attendants.push_back(text);
        }
    }
    return join_key_texts(attendants) + join_key_texts(line_keys);
}

str write_polycom_adrbook(int account, const str& mac)
{
    const key_writer_frame f = open_key_writer(account, mac);
    std::vector<str> entries;
    int counter = 1;
    for (const phone_button& k : f.keys) {
        if (!k.type.equals(button_kind::speed))
            continue;
        entries.push_back(format("<item><sd>%d</sd><ct>%m</ct><lb>%m</lb></item>", format_arg_int(counter++),
                                 format_arg_str(normalize_dialed_number(f.domain, k.parameter)),
                                 format_arg_str(resolve_key_label(account, f.domain, k))));
    }
    return join_key_texts(entries);
}
