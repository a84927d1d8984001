// The answers to the web pages' background requests; see ajax_operations.h.
#include "web/ajax_operations.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/xml.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

namespace ua = col::user_alias;
namespace usr = col::users;

const char* const declaration = "<?xml version=\"1.0\"?>\r\n";

// The queue answers by ACD account: expiry and document.
std::map<int, std::pair<time_ns, str>> acd_answers;
std::map<int, std::pair<time_ns, str>> acd_agent_answers;

str params_document(int code, const char* explanation, const str& extension, bool with_extension)
{
    std::string out = declaration;
    out += "<params><code>" + std::to_string(code) + "</code><explanation>";
    out += explanation;
    out += "</explanation>";
    if (with_extension) {
        const str e = xml_escape(extension);
        out += "<extension>";
        out.append(e.data(), size_t(e.length()));
        out += "</extension>";
    }
    out += "</params>\r\n";
    return str(out.data(), int(out.size()));
}

// The declaration and the root's opening tag. Appended rather than joined
// with operator+, which GCC 12 misreads as a copy past the string's
// inline buffer (-Warray-bounds) once it sees the declaration's length.
std::string start_of(const char* root)
{
    std::string out = declaration;
    out += root;
    return out;
}

struct result_set {
    std::string out = start_of("<ResultSet>");

    void row(std::initializer_list<std::pair<const char*, str>> cells)
    {
        out += "<L>";
        for (const auto& [tag, value] : cells) {
            const str escaped = xml_escape(value);
            out += '<';
            out += tag;
            out += '>';
            out.append(escaped.data(), size_t(escaped.length()));
            out += "</";
            out += tag;
            out += '>';
        }
        out += "</L>";
    }
    str done()
    {
        out += "</ResultSet>\r\n";
        return str(out.data(), int(out.size()));
    }
};

str content_document(const str& content)
{
    std::string out = start_of("<resultSet>");
    if (!content.is_empty()) {
        const str escaped = xml_escape(content);
        out += "<content>";
        out.append(escaped.data(), size_t(escaped.length()));
        out += "</content>";
    }
    out += "</resultSet>\r\n";
    return str(out.data(), int(out.size()));
}

str blanks()
{
    return str(" \t\r\n");
}

bool begins_with(const str& text, const str& prefix)
{
    return text.length() >= prefix.length() && text.left(prefix.length()).equals(prefix);
}

int primary_alias(int account)
{
    return tbl_users.get(account, usr::alias).to_int();
}

resultset enabled_of_type(const str& domain, const char* type)
{
    return find_enabled_accounts_2col(usr::domain, domain, usr::type, str(type));
}

// The accounts of a type whose name begins with the text: N is the alias's
// display, D (when given) from the type's row.
str suggest_type(const str& text, const str& domain, const char* type, table* detail, const str* detail_column)
{
    result_set set;
    for (int account : enabled_of_type(domain, type)) {
        const int alias = primary_alias(account);
        if (!begins_with(tbl_user_alias.get(alias, ua::name), text))
            continue;
        const str display = tbl_user_alias.get(alias, ua::display);
        if (detail == nullptr)
            set.row({{"N", display}});
        else
            set.row({{"N", display}, {"D", detail->get(tbl_users.get(account, usr::id).to_int(), *detail_column)}});
    }
    return set.done();
}

} // namespace

str xml_verify_agents(const str& names, const str& domain)
{
    const int d = domain.to_int();
    for (int i = 0;; i++) {
        const str name = names.word(i, str(" ")).trim(blanks());
        if (name.is_empty())
            return params_document(200, "Ok", str(), false);
        if (find_account(d, name) == 0)
            return params_document(404, "Not Found", name, true);
    }
}

str xml_verify_extension(const str& name, const str& domain)
{
    return find_account(domain.to_int(), name.trim(blanks())) != 0
               ? params_document(200, "Already Exists", str(), false)
               : params_document(404, "Not Found", str(), false);
}

str xml_verify_service_flag(const str& name, const str& domain)
{
    const int account = find_account(domain.to_int(), name);
    return account != 0 && tbl_users.get(account, usr::type).equals("srvflags")
               ? params_document(200, "Ok", str(), false)
               : params_document(404, "Not Found", str(), false);
}

str xml_suggest_extension(const str& text, const str& domain)
{
    result_set set;
    for (int account : enabled_of_type(domain, "extensions")) {
        const int alias = primary_alias(account);
        if (!begins_with(tbl_user_alias.get(alias, ua::name), text))
            continue;
        const int row = tbl_users.get(account, usr::id).to_int();
        set.row({{"N", tbl_user_alias.get(alias, ua::display)},
                 {"F", tbl_extensions.get(row, col::extensions::first_name)},
                 {"D", tbl_extensions.get(row, col::extensions::display_name)}});
    }
    return set.done();
}

str xml_suggest_attendant(const str& text, const str& domain)
{
    return suggest_type(text, domain, "attendants", nullptr, nullptr);
}

str xml_suggest_conference(const str& text, const str& domain)
{
    return suggest_type(text, domain, "conferences", nullptr, nullptr);
}

str xml_suggest_service_flag(const str& text, const str& domain)
{
    return suggest_type(text, domain, "srvflags", &tbl_srvflags, &col::srvflags::display);
}

str xml_suggest_ivr_node(const str& text, const str& domain)
{
    return suggest_type(text, domain, "ivrnodes", nullptr, nullptr);
}

str xml_suggest_speed_codes(const str& text, const str& domain)
{
    result_set set;
    set.row({{"code", str("Codes in Use")}});
    const str prefix = text.equals("8") ? str("*") : text;
    for (int entry : tbl_adrbook.find_all(col::adrbook::domain, domain)) {
        const str code = tbl_adrbook.get(entry, col::adrbook::speed);
        if (!code.is_empty() && begins_with(code, prefix))
            set.row({{"code", code}});
    }
    return set.done();
}

str xml_suggest_adrbook(const str& text, const str& domain, const str& account)
{
    result_set set;
    const int alias = primary_alias(account.to_int());
    const str owner = alias != 0 ? tbl_user_alias.get(alias, ua::user) : str();
    if (owner.is_empty())
        return set.done();
    const str typed = text.to_lower();
    for (int entry : tbl_adrbook.find_all_2col(col::adrbook::domain, domain, col::adrbook::user, owner)) {
        const str first = tbl_adrbook.get(entry, col::adrbook::first);
        const str name = tbl_adrbook.get(entry, col::adrbook::name);
        const bool match =
            !first.is_empty() ? begins_with(first.to_lower(), typed) : begins_with(name.to_lower(), typed);
        if (!match)
            continue;
        const str number = tbl_adrbook.get(entry, col::adrbook::number);
        const str mobile = tbl_adrbook.get(entry, col::adrbook::mobile);
        if (!number.is_empty())
            set.row({{"N", number}, {"F", first}, {"D", name}});
        if (!mobile.is_empty())
            set.row({{"N", mobile}, {"F", first}, {"D", name}});
    }
    return set.done();
}

str get_typed_account_display(int account)
{
    const str type = tbl_users.get(account, usr::type);
    const int row = tbl_users.get(account, usr::id).to_int();
    table* t = table_by_name(type);
    if (t == nullptr || row <= 0)
        return str();
    if (type.equals("attendants") || type.equals("acds") || type.equals("hunts") || type.equals("ivrnodes") ||
        type.equals("srvflags") || type.equals("hoots"))
        return t->get(row, str("display"));
    if (type.equals("alerts") || type.equals("conferences") || type.equals("orbits"))
        return t->get(row, str("name"));
    return str();
}

str xml_suggest_accounts(const str& text, const str& domain, const str&)
{
    result_set set;
    const str typed = text.to_lower();
    for (int account : find_enabled_accounts(usr::domain, domain)) {
        const str type = tbl_users.get(account, usr::type);
        str first, display;
        if (type.equals("extensions")) {
            const int row = tbl_users.get(account, usr::id).to_int();
            first = tbl_extensions.get(row, col::extensions::first_name);
            display = tbl_extensions.get(row, col::extensions::display_name);
        } else {
            display = get_typed_account_display(account);
        }
        const str name = tbl_user_alias.get(primary_alias(account), ua::name);
        if (!begins_with(first.to_lower(), typed) && !begins_with(display.to_lower(), typed) &&
            !begins_with(name.to_lower(), typed))
            continue;
        set.row({{"N", name}, {"F", first}, {"D", display}, {"T", type}});
    }
    return set.done();
}

str ajax_acd_calls(int queue, web_session& session, const str&, const str& c, const str& r, const str& w)
{
    ctrl_run_mutex.must_own("ajax_acd_calls", 1);
    const time_ns now = time_ns::now();
    const auto cached = acd_answers.find(queue);
    if (cached != acd_answers.end() && ns_diff_seconds(cached->second.first, now) > 0)
        return cached->second.second;
    const int domain = session.value(str("domain")).to_int();
    const str rows = acd_waiting_calls_rows(domain, queue, c, r, w);
    std::string out = start_of("<ResultSet><Calls>");
    const str escaped = xml_escape(rows);
    out.append(escaped.data(), size_t(escaped.length()));
    out += "</Calls></ResultSet>\r\n";
    const str document(out.data(), int(out.size()));
    time_ns expiry = now;
    expiry += seconds_to_ns(5);
    acd_answers[queue] = {expiry, document};
    return document;
}

str get_user_id_by_name(const str& domain, const str& name)
{
    const int row = name.is_empty() ? 0 : tbl_user_alias.find_first_2col(ua::domain, domain, ua::name, name);
    return row == 0 ? str() : tbl_user_alias.get(row, ua::user);
}

str get_user_type_by_name(const str& domain, const str& name)
{
    const int account = get_user_id_by_name(domain, name).to_int();
    return account > 0 && tbl_users.row_exists(account) ? tbl_users.get(account, usr::type) : str();
}

str xml_load_template(web_session& session, int request_domain, int domain, int account, const str& page,
                      bool default_wanted, bool remove)
{
    const int level = session.level;
    const bool administrator = is_admin_level(level);
    if (domain != 0 ? level > web_level_domain : !administrator)
        return str();
    // A domain's administrator reads and resets only the files of the
    // request's domain and of its own accounts.
    if (!administrator) {
        if (domain != request_domain || !session.has_domain_access(domain))
            return str();
        if (account != 0 && get_account_domain(account) != domain)
            return str();
    }
    str text;
    if (default_wanted) {
        if (remove)
            delete_file(page, domain, account);
        text = get_default_file(page, domain);
    } else {
        str date;
        text = get_file(page, date, domain, domain == 0 ? 0 : account);
    }
    return content_document(text);
}

str xml_load_translation(const str& page, bool default_wanted, const str& language, int level)
{
    if (!is_admin_level(level))
        return str();
    str date;
    const str file = default_wanted ? get_default_file(str("translation.txt"), 0)
                                    : get_file(str("translation.txt"), date, 0, 0);
    // Tab-separated: every tab ends a field, so an empty first field (the
    // page of the line above) keeps its place.
    auto fields_of = [](const str& line) {
        std::vector<str> out;
        int start = 0;
        for (int i = 0; i <= line.length(); i++)
            if (i == line.length() || line.at(i) == '\t') {
                out.push_back(line.substr(start, i - start));
                start = i + 1;
            }
        return out;
    };
    std::vector<std::vector<str>> lines;
    int from = 0;
    for (int i = 0; i <= file.length(); i++) {
        if (i < file.length() && file.at(i) != '\n')
            continue;
        lines.push_back(fields_of(file.substr(from, i - from).trim_right(str("\r"))));
        from = i + 1;
    }
    size_t column = 0;
    for (size_t k = 2; k < lines[0].size() && column == 0; k++)
        if (lines[0][k].equals(language))
            column = k;
    if (column == 0) {
        PBX_LOG(fac_webserver, 5, "Language %s not found in dictionary", format_arg_str(language));
        return content_document(str());
    }
    str collected;
    str current_page;
    for (size_t n = 1; n < lines.size(); n++) {
        const std::vector<str>& f = lines[n];
        if (!f.empty() && !f[0].is_empty())
            current_page = f[0];
        if (!current_page.equals(page) || f.size() < 2 || f[1].is_empty())
            continue;
        collected.append(f[1]);
        collected.append(str(": "));
        if (column < f.size())
            collected.append(f[column]);
        collected.append(str("\r\n"));
    }
    return content_document(collected);
}

size_t count_ajax_acd_calls()
{
    return acd_answers.size();
}

size_t count_ajax_acd_agents()
{
    return acd_agent_answers.size();
}
