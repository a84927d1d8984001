// See caller_display.h.
#include "pbx/hunt/caller_display.h"

#include "core/format.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/locale/locale.h"
#include "pbx/number/number_formats.h"
#include "net/dictionary.h"

namespace {

str number_of(const name_addr& address)
{
    return address.get_uri().get_user_or_number();
}

// The address with its URI user replaced.
name_addr with_user(const name_addr& address, const str& user)
{
    name_addr result = address;
    result.uri().set_user(user);
    return result;
}

}  // namespace

str expand_display_template(const str& text, const std::map<char, str>& variables)
{
    str out;
    int pos = 0;
    while (pos < text.length()) {
        const int dollar = text.substr_from(pos).find_char('$');
        if (dollar < 0)
            break;
        out.append(text.substr(pos, dollar));
        const int at = pos + dollar + 1;
        if (at < text.length()) {
            const char key = char(text.at(at));
            if (key == '$') {
                out.append_char('$');
            } else {
                const auto found = variables.find(key);
                if (found != variables.end())
                    out.append(found->second);
            }
        }
        pos = at + 1;
    }
    if (pos < text.length())
        out.append(text.substr_from(pos));
    return out;
}

name_addr format_caller_display(int domain, int call, int member, const str& label, const str& mode,
                                const name_addr* from_read)
{
    const bool hidden = tbl_cobjs.get(call, col::cobjs::clip) == "true";
    if (mode != "original" && mode != "id" && !mode.is_empty())
        tbl_cobjs.set(call, col::cobjs::clip, str(), save::now_and_notify);

    // The caller's own reading is taken when it has one: the address is
    // then not read a second time.
    const name_addr read_here = from_read != nullptr ? name_addr() : name_addr(tbl_cobjs.get(call, col::cobjs::from));
    const name_addr& from = from_read != nullptr ? *from_read : read_here;
    auto book = [&](const name_addr& address) { return apply_adrbook_name(domain, member, address); };

    if (mode == "display") {
        name_addr result = book(from);
        result.set_display_name(hidden ? label
                                        : format("%s (%s)", format_arg_str(label),
                                                 format_arg_str(result.get_display_name())));
        return result;
    }
    if (mode == "name" || mode == "number") {
        const str number = to_dialable_number(domain, number_of(from));
        name_addr result = with_user(from, number);
        if (mode == "name" || number.is_empty() || hidden)
            result.set_display_name(label);
        else
            result.set_display_name(format("%s (%s)", format_arg_str(label), format_arg_str(number)));
        return result;
    }
    const str cmc = tbl_cobjs.get(call, col::cobjs::cmc);
    if (mode == "cmc1") {
        name_addr result = book(from);
        if (!cmc.is_empty())
            result.set_display_name(
                format("%s (%s)", format_arg_str(result.get_display_name()), format_arg_str(cmc)));
        return result;
    }
    if (mode == "cmc2") {
        name_addr result = book(from);
        if (!cmc.is_empty()) {
            const str number = number_of(result);
            result.uri().set_user(cmc);
            result.set_display_name(format("%s (%s)", format_arg_str(number), format_arg_str(cmc)));
        }
        return result;
    }
    if (mode == "original")
        return book(name_addr(tbl_cobjs.get(call, col::cobjs::ofrom)));
    if (mode == "anonymous") {
        name_addr result = with_user(from, str_constant<"anonymous">());
        // The dictionary keys a page's texts by its name without ".htm".
        result.set_display_name(translate_text(str_constant<"usr_core_files">(), str_constant<"anonymous">(),
                                               get_domain_web_language(domain)));
        return result;
    }
    name_addr result = book(from);
    if (mode == "id" || mode.is_empty())
        return result;

    std::map<char, str> variables;
    variables['f'] = number_of(result);
    variables['t'] = number_of(book(name_addr(tbl_cobjs.get(call, col::cobjs::to))));
    variables['F'] = number_of(book(name_addr(tbl_cobjs.get(call, col::cobjs::ofrom))));
    variables['T'] = number_of(book(name_addr(tbl_cobjs.get(call, col::cobjs::oto))));
    variables['g'] = label;
    variables['c'] = cmc;
    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    const str trunk = leg > 0 ? tbl_legs.get(leg, col::legs::trunk) : str();
    variables['r'] = trunk.is_empty() || trunk == "0" ? str() : tbl_trunks.get(trunk.to_int(), col::trunks::name);
    const str text = expand_display_template(mode, variables).replace_all(str_constant<"()">(), str())
                         .trim(str_constant<" \t\r\n">());
    result.set_display_name(text);
    return result;
}
