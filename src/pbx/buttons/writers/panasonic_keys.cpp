// Panasonic phones: flexible buttons, as quoted name=value lines ended by
// CR LF (form "UT1X") or as Button elements (form "Flex", else KEM1).
#include "core/format.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

str write_panasonic_keys(int account, const str& mac, const str& variant)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        if (k.number.left(variant.length()) != variant)
            continue;
        const str index = k.number.substr_from(variant.length());
        const str& t = k.type;
        int action = 0;
        str argument;
        if (t.equals(speed)) {
            action = 1, argument = k.parameter;
        } else if (!t.equals(none)) {
            action = 2;
            const int target = find_account(f.domain, k.parameter);
            if (t.equals(intercom) && target != 0)
                argument = c.intercom + get_account_name(target);
            else if (t.equals(vm) && target != 0)
                argument = c.govm + get_account_name(target);
            else if (t.equals(group))
                argument = c.pickup;
            else if (t.equals(login))
                argument = c.agent_toggle + k.parameter;
            else
                argument = get_account_name(target);
        }
        const str label = resolve_key_label(account, f.domain, k);
        int line = decimal_value(k.identity);
        if (line <= 0)
            line = 1;
        if (variant.equals("UT1X")) {
            if (action == 0)
                continue;
            const str i = quoted_line_value(index);
            texts.push_back(format(action == 1 ? "FLEX_BUTTON_FACILITY_ACT%s=\"X_PANASONIC_IPTEL_ONETOUCH\"\r\n"
                                                 "FLEX_BUTTON_FACILITY_ARG%s=\"%s\"\r\nFLEX_BUTTON_LABEL%s=\"%s\"\r\n"
                                                 "FLEX_BUTTON_LINE%s=\"%d\"\r\n"
                                               : "FLEX_BUTTON_FACILITY_ACT%s=\"X_PANASONIC_IPTEL_CONTACT\"\r\n"
                                                 "FLEX_BUTTON_FACILITY_ARG%s=\"%s\"\r\nFLEX_BUTTON_LABEL%s=\"%s\"\r\n"
                                                 "FLEX_BUTTON_LINE%s=\"%d\"\r\n",
                                   format_arg_str(i), format_arg_str(i), format_arg_str(quoted_line_value(argument)),
                                   format_arg_str(i), format_arg_str(quoted_line_value(label)), format_arg_str(i),
                                   format_arg_int(line)));
        } else if (variant.equals("Flex")) {
            texts.push_back(format("<Button idx=\"%m\">\n"
                                   "  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_FACILITY_ACT>\n"
                                   "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_FACILITY_ARG>\n"
                                   "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_LABEL>\n"
                                   "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_LINE>\n"
                                   "</Button>\n",
                                   format_arg_str(index), format_arg_int(action), format_arg_str(argument),
                                   format_arg_str(label), format_arg_int(line)));
        } else {
            texts.push_back(
                format("<Button idx=\"%m\">\n"
                       "  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_ACT>\n"
                       "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_ARG>\n"
                       "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_LABEL>\n"
                       "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_LINE>\n"
                       "</Button>\n",
                       format_arg_str(index), format_arg_int(action), format_arg_str(argument), format_arg_str(label),
                       format_arg_int(line)));
        }
    }
    return join_key_texts(texts);
}
