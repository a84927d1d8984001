#include "pbx/buttons/phone_buttons.h"

#include "core/format.h"
#include "core/json.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/buttons/button_profiles.h"

std::map<int, button_list> phone_button_map;
std::map<int, button_list> button_template_map;

bool is_busy_lamp_kind(const str& type)
{
    using namespace button_kind;
    for (const char* kind : {attendant, hunt, queue, extension, conference, flag, park, ivrnode, coline, page})
        if (type.equals(kind))
            return true;
    return false;
}

int decimal_value(const str& text)
{
    // Typed by people or read from files: a number too long for an int is
    // held at the bound rather than wrapped into some other row, key or
    // line.
    int i = 0;
    while (text.at(i) == ' ' || text.at(i) == '\t')
        i++;
    bool negative = false;
    if (text.at(i) == '+' || text.at(i) == '-')
        negative = text.at(i++) == '-';
    int64_t value = 0;
    for (; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++)
        if (value < 1000000000)
            value = value * 10 + (text.at(i) - '0');
    if (value > 1000000000)
        value = 1000000000;
    return static_cast<int>(negative ? -value : value);
}

namespace {

// A member that is not a JSON string reads as "" (a numeric identity too).
str string_member(const json_value& item, const char* name)
{
    const auto found = item.object().find(str(name));
    if (found == item.object().end() || found->second.kind != json_string)
        return str();
    return found->second.text;
}

void fill_list(button_list& list, const str& document)
{
    list.clear();
    const json_value root(document);
    if (root.kind != json_object)
        return;
    const auto buttons = root.object().find(str("buttons"));
    if (buttons == root.object().end() || buttons->second.kind != json_array)
        return;
    for (const json_value& item : buttons->second.array()) {
        phone_button key;
        if (item.kind == json_object) {
            key.number = string_member(item, "number");
            key.type = string_member(item, "type");
            key.parameter = string_member(item, "parameter");
            key.pickup = string_member(item, "pickup");
            key.label = string_member(item, "label");
            key.identity = string_member(item, "identity");
            key.mode = string_member(item, "mode");
        }
        list.push_back(key);
    }
}

} // namespace

button_list parse_button_document(const str& document)
{
    button_list list;
    fill_list(list, document);
    return list;
}

str button_list_json(const button_list& keys)
{
    str out("[");
    bool first = true;
    for (const phone_button& k : keys) {
        if (!first)
            out.append(",");
        first = false;
        out.append(format("{\"number\":%j,\"type\":%j,\"parameter\":%j,\"pickup\":%j,\"label\":%j,\"identity\":%j,"
                          "\"mode\":%j}",
                          format_arg_str(k.number), format_arg_str(k.type), format_arg_str(k.parameter),
                          format_arg_str(k.pickup), format_arg_str(k.label), format_arg_str(k.identity),
                          format_arg_str(k.mode)));
    }
    out.append("]");
    return out;
}

void set_phone_buttons(int mac_row, const str& document, int template_row)
{
    (void)template_row;
    if (document.is_empty()) {
        phone_button_map.erase(mac_row);
        return;
    }
    fill_list(phone_button_map[mac_row], document);
}

void set_template_buttons(int btmpl_row, const str& document)
{
    if (document.is_empty()) {
        button_template_map.erase(btmpl_row);
        return;
    }
    fill_list(button_template_map[btmpl_row], document);
}

void load_phone_button_lists()
{
    // Loaded again after a configuration restore: the keys of phones and
    // templates the restored tables lack, or hold under other rows, go.
    phone_button_map.clear();
    button_template_map.clear();
    model_defaults.clear();
    for (int row = tbl_macs.first(); row > 0; row = tbl_macs.next(row)) {
        // A password that does not decrypt to text is useless to the phone
        // and to the provisioning pages: a fresh one is written at once.
        if (!str_is_valid_utf8(tbl_macs.get(row, col::macs::pass)))
            tbl_macs.set(row, col::macs::pass, random_id(16), save::now);
        set_phone_buttons(row, tbl_macs.get(row, col::macs::buttons),
                          decimal_value(tbl_macs.get(row, col::macs::templ)));
    }
    for (int row = tbl_btmpl.first(); row > 0; row = tbl_btmpl.next(row)) {
        const int domain = decimal_value(tbl_btmpl.get(row, col::btmpl::domain));
        if (domain <= 0 || !tbl_domains.row_exists(domain))
            continue;
        set_template_buttons(row, tbl_btmpl.get(row, col::btmpl::buttons));
        set_template_defaults(domain, row, tbl_btmpl.get(row, col::btmpl::defaults));
    }
}
