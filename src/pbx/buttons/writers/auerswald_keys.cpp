// Auerswald phones: one "key" element per key inside one element per key
// group (the phone's own keys, each add-on module), the group named by the
// first word of the key number.
#include <map>

#include "core/format.h"
#include "core/text_util.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

enum class element_kind { nothing, line, busy_lamp, speed_dial, do_not_disturb, vendor };

// The lines of one key, indented two blanks per level inside its group.
str key_text(element_kind kind, const str& number, const str& label, const str& target, int line, const str& raw)
{
    switch (kind) {
    case element_kind::nothing:
        return str();
    case element_kind::vendor:
        return raw;
    case element_kind::line:
        return format("  <key info=\"\" icon=\"@drawable/line\" keyNumber=\"%m\" label=\"%m\">\n"
                      "    <templateName>@string/line_title</templateName>\n"
                      "    <keyConfiguration>\n"
                      "      <line>\n"
                      "        <id>%d</id>\n"
                      "      </line>\n"
                      "    </keyConfiguration>\n"
                      "  </key>\n",
                      format_arg_str(number), format_arg_str(label), format_arg_int(line));
    case element_kind::do_not_disturb:
        return format("  <key info=\"\" icon=\"@drawable/dnd\" keyNumber=\"%m\" label=\"%m\">\n"
                      "    <templateName>@string/do_not_disturb_title</templateName>\n"
                      "    <keyConfiguration>\n"
                      "      <function>\n"
                      "        <invocations>\n"
                      "          <invocation>\n"
                      "            <setting path=\"/telephony/doNotDisturb/active\">\n"
                      "              <values>\n"
                      "                <value>true</value>\n"
                      "                <led ledColor=\"red\" />\n"
                      "              </values>\n"
                      "              <values>\n"
                      "                <value>false</value>\n"
                      "                <led ledColor=\"off\" />\n"
                      "              </values>\n"
                      "            </setting>\n"
                      "          </invocation>\n"
                      "        </invocations>\n"
                      "      </function>\n"
                      "    </keyConfiguration>\n"
                      "  </key>\n",
                      format_arg_str(number), format_arg_str(label));
    case element_kind::busy_lamp:
    case element_kind::speed_dial: {
        str text = format("  <key info=\"\" icon=\"@drawable/invite\" keyNumber=\"%m\" label=\"%m\">\n"
                          "    <templateName>@string/speed_dial_title</templateName>\n"
                          "    <keyConfiguration>\n"
                          "      <function>\n"
                          "        <invocations>\n"
                          "          <invocation>\n"
                          "            <invite>\n"
                          "              <uri>%m</uri>\n"
                          "              <line>\n"
                          "                <id>%d</id>\n"
                          "              </line>\n"
                          "            </invite>\n"
                          "          </invocation>\n"
                          "        </invocations>\n",
                          format_arg_str(number), format_arg_str(label), format_arg_str(target),
                          format_arg_int(line));
        if (kind == element_kind::busy_lamp)
            text.append(format("        <reactions>\n"
                               "          <reaction>\n"
                               "            <presence>\n"
                               "              <subscribe type=\"dialog\">\n"
                               "                <uri>%m</uri>\n"
                               "                <line>\n"
                               "                  <id>%d</id>\n"
                               "                </line>\n"
                               "              </subscribe>\n"
                               "            </presence>\n"
                               "          </reaction>\n"
                               "        </reactions>\n",
                               format_arg_str(target), format_arg_int(line)));
        text.append("      </function>\n"
                    "    </keyConfiguration>\n"
                    "  </key>\n");
        return text;
    }
    }
    return str();
}

} // namespace

str write_auerswald_keys(int account, const str& mac)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    std::map<str, std::vector<str>> groups;
    // Every group named by a written key number appears, even when its keys
    // give no element.
    for (const phone_button& k : f.keys) {
        if (!k.number.contains_char(' '))
            continue;
        const str group_name = str_split(k.number, ' ')[0];
        if (!is_plain_key_number(k.number) || !is_name_piece(group_name, true))
            continue;
        groups[group_name];
    }
    for (const phone_button& k : f.keys) {
        if (k.type.equals(local) || !k.number.contains_char(' '))
            continue;
        const str_vector pieces = str_split(k.number, ' ');
        if (!is_plain_key_number(k.number) || !is_name_piece(pieces[0], true)) {
            log_skipped_key(f, "Auerswald", k);
            continue;
        }
        const str& t = k.type;
        element_kind kind = element_kind::nothing;
        str target = k.parameter;
        if (t.equals(private_line))
            kind = element_kind::line;
        else if ((is_busy_lamp_kind(t) && !t.equals(page)) || t.equals(cell))
            kind = element_kind::busy_lamp;
        else if (t.equals(intercom))
            kind = element_kind::busy_lamp, target = c.intercom + k.parameter;
        else if (t.equals(vm))
            kind = element_kind::busy_lamp, target = c.govm + k.parameter;
        else if (t.equals(login))
            kind = element_kind::busy_lamp, target = c.agent_toggle + k.parameter;
        else if (t.equals(group))
            kind = element_kind::busy_lamp, target = c.pickup;
        else if (t.equals(speed))
            kind = element_kind::speed_dial;
        else if (t.equals(dnd))
            kind = element_kind::do_not_disturb;
        else if (t.equals(auerswald))
            kind = element_kind::vendor;
        int line = decimal_value(k.identity);
        if (line < 1)
            line = 1;
        const str text =
            key_text(kind, pieces[1], resolve_key_label(account, f.domain, k), target, line, k.parameter);
        if (!text.is_empty())
            groups[pieces[0]].push_back(text);
    }
    std::vector<str> group_texts;
    for (const auto& [name, keys] : groups) {
        if (keys.empty())
            group_texts.push_back(format("<%s />", format_arg_str(name)));
        else
            group_texts.push_back(format("<%s>\n%s</%s>", format_arg_str(name), format_arg_str(join_key_texts(keys)),
                                         format_arg_str(name)));
    }
    return join_key_texts(group_texts);
}
