// VTech phones: "pfk.<key>.<setting> = <value>" lines: the key's account,
// its feature and the settings the feature needs.
#include <map>

#include "core/format.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

str hoot_cell(int account, const str& column)
{
    return tbl_hoots.get(tbl_users.get(account, col::users::id).to_int(), column);
}

// 1 + the domain's enabled multicast paging groups before the group.
int multicast_zone(int domain, int group)
{
    int zone = 1;
    for (int a : find_enabled_accounts_2col(col::users::domain, str(domain, 1), col::users::type, str("hoots"))) {
        if (a == group)
            break;
        if (hoot_cell(a, col::hoots::mode).equals("multicast"))
            zone++;
    }
    return zone;
}

} // namespace

str write_vtech_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    const str& domain_name = c.name;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        const str& p = k.parameter;
        str feature("unassigned");
        std::map<str, str> extra;
        const auto blf = [&](const str& target) {
            feature = "busy lamp field";
            extra[str("blf")] = format("%s@%s", format_arg_str(target), format_arg_str(domain_name));
        };
        if (t.equals(private_line))
            feature = "line";
        else if (t.equals(page)) {
            const int a = find_account(f.domain, p);
            if (a == 0) {
                feature = str();
            } else if (is_hoot(a) && hoot_cell(a, col::hoots::p2p).equals("true")) {
                feature = "multicast page";
                extra[str("multicast_zone")] = str(multicast_zone(f.domain, a), 1);
            } else {
                blf(p);
            }
        } else if (is_busy_lamp_kind(t))
            blf(p);
        else if (t.equals(prefix))
            feature = "prefix dial", extra[str("prefix")] = p + str("%N");
        else if (t.equals(speed))
            feature = "quick dial", extra[str("quick_dial")] = p;
        else if (t.equals(intercom))
            blf(c.intercom + p);
        else if (t.equals(vm))
            blf(c.govm + p);
        else if (t.equals(login))
            blf(c.agent_toggle + p);
        else if (t.equals(group))
            blf(c.pickup);
        else if (t.equals(cell))
            blf(c.c3 + get_account_name(account));
        else if (t.equals(ldap))
            feature = "dir";
        else if (t.equals(dnd))
            feature = "dnd";
        else if (t.equals(redirect))
            feature = "cfwd all";
        else if (t.equals(redial))
            feature = "redial";
        else if (t.equals(dtmf))
            feature = "in call dtmf", extra[str("incall_dtmf")] = p;
        else if (t.equals(vtech)) {
            feature = str();
            for (const str& item : str_split(p, ';')) {
                const str_vector parts = str_split(item, '=');
                if (parts.size() < 2)
                    continue;
                if (parts[0].equals("feature"))
                    feature = parts[1];
                else
                    extra[parts[0]] = parts[1];
            }
        }
        const str n = line_value(k.number);
        str text = format("pfk.%s.account = %d\n", format_arg_str(n), format_arg_int(decimal_value(k.identity) + 1));
        text.append(format("pfk.%s.feature = %s\n", format_arg_str(n), format_arg_str(line_value(feature))));
        for (const auto& [name, value] : extra)
            text.append(format("pfk.%s.%s = %s\n", format_arg_str(n), format_arg_str(line_value(name)),
                               format_arg_str(line_value(value))));
        texts.push_back(text);
    }
    return join_key_texts(texts);
}
