// Expansion of mail templates. One expansion keeps its state (current
// section, skip depth) in an expansion value; an included file gets its own
// with a depth one greater, bounded so that a file that includes itself
// cannot recurse without end.
#include "pbx/mail/email_templates.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "net/http_message.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/account/web_host.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/dictionary.h"
#include "core/encodings.h"

namespace {

const str& line_blanks()
{
    static const str blanks(" \t\r\n");
    return blanks;
}

// Included files deeper than this are left out with a log line.
constexpr int max_include_depth = 8;
// What one expansion may write in all, every included file and header
// counted where it lands: a template that includes itself twice and feeds
// a header back into itself ("varh") grows twofold at each level and would
// take all memory. Beyond it the rest is left out, with one log line.
constexpr int64_t max_expansion_bytes = int64_t(16) << 20;
// A mail has a handful of headers; further sections are not opened (their
// text goes on where it was), with the one log line.
constexpr size_t max_expansion_headers = 256;
// Files included in all, at every level: four includes of itself on each
// of the eight levels would expand the template 65,536 times. Further
// includes give nothing, with the one log line.
constexpr int max_expansion_files = 256;

// Shared by a template and the files it includes.
struct expansion_budget {
    int64_t left = max_expansion_bytes;
    int files_left = max_expansion_files;
    bool logged = false;
};

struct expansion {
    int domain = 0;
    const std::map<str, str>& parameters;
    email_header_list& headers;
    expansion_budget& budget;
    str dictionary;  // the template's name without its last extension
    str language;
    int include_depth = 0;

    str body;
    str header;      // the current section: empty for the body
    int skip = 0;    // text and tags are dropped while not 0

    void emit(const str& text)
    {
        if (text.is_empty())
            return;
        if (text.length() > budget.left) {
            if (!budget.logged)
                PBX_LOG(fac_email, 4, "Template %s expands beyond %d bytes; the rest is left out",
                        format_arg_str(dictionary), format_arg_int64(max_expansion_bytes));
            budget.logged = true;
            budget.left = 0;
            return;
        }
        budget.left -= text.length();
        if (header.is_empty())
            body.append(text);
        else if (!headers.empty())
            headers.back().value.append(text);
    }
    const str* parameter(const str& key) const
    {
        const auto it = parameters.find(key);
        return it == parameters.end() ? nullptr : &it->second;
    }
};

str expand(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
           email_header_list& headers, expansion_budget& budget, int include_depth);

// "start" and "stop": the parameter is absent, or its value differs from
// the argument byte for byte.
bool differs(const expansion& e, const str& command)
{
    const str* value = e.parameter(command.field(1, ' '));
    return value == nullptr || !value->equals(command.field(2, ' '));
}

str enum_output(const expansion& e, const str& command)
{
    const str* value = e.parameter(command.field(1, ' '));
    if (value == nullptr)
        return str();
    for (int i = 2;; i++) {
        const str option = command.field(i, ' ');
        if (option.is_empty())
            return str();
        const int equals = option.find_char('=');
        const str key = equals < 0 ? option : option.substr(0, equals);
        if (key.equals_nocase(*value))
            return equals < 0 ? str() : url_decode_form(option.substr_from(equals + 1));
    }
}

// scheme "://" host with port of a link; empty for a relative one.
str url_root(const str& link)
{
    str scheme, host, path;
    split_url(link, scheme, host, path);
    if (host.is_empty())
        return str();
    return scheme + str("://") + host;
}

int c2d_account(const expansion& e)
{
    const str* user = e.parameter(str("user"));
    return user == nullptr ? 0 : user->to_int();
}

str c2d_output(const expansion& e, const str& command)
{
    const str* value = e.parameter(command.field(1, ' '));
    const int account = c2d_account(e);
    if (value == nullptr || account == 0)
        return str();
    const str image = command.field(2, ' ');
    const str book_image = command.field(3, ' ');
    const str link = click_to_dial_link(account, *value);
    str out;
    if (!image.is_empty())
        out = format("<a href=\"%s\"><img src=\"cid:%s\"></a>", format_arg_str(text_to_html(link)),
                     format_arg_str(image));
    else
        out = format("<a href=\"%s\">%s</a>", format_arg_str(text_to_html(link)), format_arg_str(text_to_html(*value)));
    if (!book_image.is_empty()) {
        // A relative click-to-dial link has no root: the address book is
        // then linked relative to the current page as well.
        const str root = url_root(link);
        const str page = root.is_empty() ? str("usr_adrbook.htm") : root + str("/usr_adrbook.htm");
        out.append(format("<a href=\"%s?first=%s&last=%s&number=%s&speed=&cmc=&addadrbook=Create\">"
                          "<img src=\"cid:%s\"></a>",
                          format_arg_str(page), format_arg_str(get_account_setting(account, "first_name")),
                          format_arg_str(get_account_setting(account, "display_name")),
                          format_arg_str(get_account_name(account)), format_arg_str(book_image)));
    }
    return out;
}

str oem_output(const str& item)
{
    if (item.equals("copyright")) {
        // The build date reads "Fri, 18 Mar 2022 14:08:09 GMT".
        const std::map<str, str> year{{str("0"), program_build_date().word(3, str(" "))}};
        return expand_braced_variables(ctrl_read_registry(setting::app_copyright), year);
    }
    static const struct {
        const char* item;
        int index;
    } texts[] = {
        {"login", setting::app_login_text},      {"web", setting::app_link},
        {"help", setting::app_doc},              {"banner", setting::app_banner_def},
        {"faxbanner", setting::app_banner_fax}, {"vmbanner", setting::app_banner_vm},
    };
    for (const auto& t : texts)
        if (item.equals(t.item))
            return ctrl_read_registry(t.index);
    return str();
}

str varh_output(const expansion& e, const str& name)
{
    str out;
    for (const email_header& h : e.headers)
        if (h.name.equals_nocase(name) && out.length() + h.value.length() <= e.budget.left)
            out.append(h.value);
    return out;
}

str file_output(expansion& e, const str& name)
{
    if (e.include_depth >= max_include_depth) {
        PBX_LOG(fac_email, 4, "Template %s includes files deeper than %d levels", format_arg_str(name),
                format_arg_int(max_include_depth));
        return str();
    }
    if (e.budget.files_left <= 0) {
        if (!e.budget.logged)
            PBX_LOG(fac_email, 4, "Template %s includes more than %d files; the rest is left out",
                    format_arg_str(e.dictionary), format_arg_int(max_expansion_files));
        e.budget.logged = true;
        return str();
    }
    e.budget.files_left--;
    str date;
    const str text = get_file(name, date, e.domain, 0);
    return expand(text, e.domain, e.parameters, name, e.headers, e.budget, e.include_depth + 1);
}

// One ssi command (the tag text after "ssi"): its output, and the start,
// stop and header effects on the expansion.
str run_command(expansion& e, const str& command)
{
    const str word = command.field(0, ' ');
    if (word.equals("start")) {
        if (differs(e, command))
            e.skip++;
        return str();
    }
    if (word.equals("stop")) {
        if (differs(e, command))
            e.skip--;
        return str();
    }
    if (e.skip != 0)
        return str();
    const str argument = command.field(1, ' ');
    if (word.equals("header")) {
        if (!argument.equals(e.header)) {
            if (!argument.is_empty() && e.headers.size() >= max_expansion_headers) {
                if (!e.budget.logged)
                    PBX_LOG(fac_email, 4, "Template %s makes more than %d headers; the rest is left out",
                            format_arg_str(e.dictionary), format_arg_size(max_expansion_headers));
                e.budget.logged = true;
                return str();
            }
            e.header = argument;
            if (!argument.is_empty())
                e.headers.push_back({argument, str()});
        }
        return str();
    }
    if (word.equals("li"))
        return translate_text(e.dictionary, argument, e.language);
    if (word.equals("file"))
        return file_output(e, argument);
    if (word.equals("variable")) {
        const str* value = e.parameter(argument);
        return value ? *value : str();
    }
    if (word.equals("htmvar")) {
        const str* value = e.parameter(argument);
        return value ? text_to_html(*value) : str();
    }
    if (word.equals("varh"))
        return varh_output(e, argument);
    if (word.equals("enum"))
        return enum_output(e, command);
    if (word.equals("c2d"))
        return c2d_output(e, command);
    if (word.equals("c2dcode")) {
        const str* value = e.parameter(argument);
        return value && e.parameter(str("user")) ? text_to_html(*value) : str();
    }
    if (word.equals("oem"))
        return oem_output(argument);
    return str();
}

str expand(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
           email_header_list& headers, expansion_budget& budget, int include_depth)
{
    expansion e{domain,    parameters,    headers, budget, strip_file_extension(name),
                str("en"), include_depth, str(),   str(),  0};
    if (const str* language = e.parameter(str("lang")))
        e.language = *language;
    str rest = text;
    for (;;) {
        const int open = rest.find_char('{');
        if (open < 0)
            break;
        const int length = rest.substr_from(open + 1).find_char('}');
        if (length < 0)
            break;
        if (e.skip == 0)
            e.emit(rest.substr(0, open));
        const str tag = rest.substr(open + 1, length);
        const str kind = tag.word(0, str(" "));
        if (kind.equals_nocase("ssi")) {
            e.emit(run_command(e, tag.words_from(1, str(" "))));
        } else if (kind.equals_nocase("lng")) {
            if (e.skip == 0) {
                const str key = tag.word(1, str(" ")).trim(line_blanks());
                e.emit(expand_braced_variables(translate_text(e.dictionary, key, e.language), parameters));
            }
        } else if (e.skip == 0) {
            e.emit(rest.substr(open, length + 2));
        }
        rest = rest.substr_from(open + length + 2);
    }
    if (e.skip == 0)
        e.emit(rest);
    return e.body.trim(line_blanks());
}

}  // namespace

str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          email_header_list& headers)
{
    expansion_budget budget;
    const str body = expand(text, domain, parameters, name, headers, budget, 0);
    if (body.is_empty())
        headers.push_back({str("-template"), name});
    return body;
}

str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          std::map<str, str>& headers)
{
    email_header_list list;
    const str body = expand_email_template(text, domain, parameters, name, list);
    for (const auto& header : list)
        headers[header.name] = header.value;
    return body;
}
