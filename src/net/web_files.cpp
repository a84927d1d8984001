#include "net/web_files.h"

#include "core/calendar.h"

#include "core/file.h"
#include "core/format.h"
#include "core/gmt_dates.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/threads.h"

std::map<int, str> domain_version_tags;
std::map<int, str> user_version_tags;

namespace {

const str bom("\xEF\xBB\xBF");
const str name_trim(" \t\r\n");

struct web_folder {
    str path;
    const char* word; // in "Load file %s from the %s directory"
};

web_folder folders[5] = {
    {str("pbxwebai/"), "admin"}, {str("vizori/"), "user"}, {str("pnp/"), "PnP"},
    {str("js/"), "JS"},          {str("email/"), "email"},
};

void set_folder(web_folder& folder, const str& path)
{
    folder.path = path;
    if (path.is_empty())
        return;
    const unsigned char last = path.at(path.length() - 1);
    if (last == '/' || last == '\\')
        return;
    folder.path.append_char(path.contains_char('\\') ? '\\' : '/');
}

str decimal(int n)
{
    return str(n, 0);
}

// A domain or account name used as one folder on the way to a file.
bool is_safe_component(const str& name)
{
    return is_safe_path(name) && !name.contains_char('/') && !name.contains_char('\\');
}

// The built-in file, with the program's build date.
bool from_dictionary(const str& name, str& date, str& content)
{
    const auto it = data_dictionary.find(name);
    if (it == data_dictionary.end())
        return false;
    content = it->second;
    date = program_build_date();
    return true;
}

// The folders as http_content allows: the account's and the domain's
// subfolders first (only with "all"), then the folders themselves.
bool from_folders(const str& name, int domain, int account, bool with_account, str& date, str& content)
{
    if (!is_safe_path(name))
        return false;
    const str mode = ctrl_read_registry(setting::http_content);
    if (mode == "none")
        return false;
    if (mode == "all" && domain != 0) {
        const str domain_name = hooks::domain_name(domain);
        if (is_safe_component(domain_name)) {
            if (with_account && account != 0) {
                const str account_name = hooks::account_name(account);
                if (is_safe_component(account_name) &&
                    load_from_folders(domain,
                                      format("%s/%s/%s", format_arg_str(domain_name), format_arg_str(account_name),
                                             format_arg_str(name)),
                                      name, date, content))
                    return true;
            }
            if (load_from_folders(domain, format("%s/%s", format_arg_str(domain_name), format_arg_str(name)), name,
                                  date, content))
                return true;
        }
    }
    return load_from_folders(domain, name, name, date, content);
}

} // namespace

str without_bom(const str& content)
{
    return content.left(3) == bom ? content.substr_from(3) : content;
}

str program_build_date()
{
    // __DATE__ is "Mar 18 2022" (a day below 10 with a leading blank),
    // __TIME__ "14:08:09"; written as the HTTP date of that moment.
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const str date(__DATE__);
    const str time(__TIME__);
    int month = 1;
    for (int i = 0; i < 12; i++)
        if (date.left(3) == names[i])
            month = i + 1;
    int64_t seconds = 0;
    utc_seconds_from_civil(date.substr(7, 4).to_int(), month, date.substr(4, 2).trim(str(" ")).to_int(),
                           time.left(2).to_int(), time.substr(3, 2).to_int(), time.substr(6, 2).to_int(), seconds);
    return format_gmt_month_date(seconds);
}

bool is_safe_path(const str& name)
{
    const str n = name.trim(name_trim);
    if (n.is_empty())
        return false;
    // Anything after a colon may name a drive, a scheme or a stream
    // ("c:x", "a::b", "x::$DATA"); only a trailing colon is harmless.
    const int colon = n.find_char(':');
    if (colon >= 0 && colon + 1 < n.length())
        return false;
    const unsigned char first = n.at(0);
    if (first == '/' || first == '\\' || first == '.')
        return false;
    if (n.find(dotdot_str) >= 0 || n.contains_char('\0'))
        return false;
    return true;
}

bool load_from_folders(int domain, const str& path, const str& name, str& date, str& content)
{
    for (const web_folder& folder : folders) {
        const str file = folder.path + path;
        const str text = read_file(file, true);
        if (text.is_empty())
            continue;
        PBX_LOG_DOMAIN(fac_webserver, 9, domain, "Load file %s from the %s directory", format_arg_str(name),
                       format_arg_cstr(folder.word));
        date = format_gmt_month_date(file_mtime(file));
        content = text;
        return true;
    }
    return false;
}

str get_file2(const str& name, str& date, int domain, int account)
{
    ctrl_run_mutex.must_own("get_file2", 1);
    table& pages = tbl_webpages;
    int row = 0;
    if (domain != 0 && account != 0) {
        row = pages.find_first_2col(col::webpages::name, name, col::webpages::user, decimal(account));
        if (row) {
            PBX_LOG_DOMAIN(fac_webserver, 9, domain, "Load modified file %s for user %s", format_arg_str(name),
                           format_arg_str(hooks::account_name(account)));
        }
    }
    if (!row && domain != 0) {
        row = pages.find_first_3col(col::webpages::name, name, col::webpages::domain, decimal(domain),
                                    col::webpages::user, str());
        if (row)
            PBX_LOG_DOMAIN(fac_webserver, 9, domain, "Load modified file %s from domain", format_arg_str(name));
    }
    if (!row) {
        row = pages.find_first_2col(col::webpages::name, name, col::webpages::domain, str());
        if (row)
            PBX_LOG_DOMAIN(fac_webserver, 9, domain, "Load modified file %s", format_arg_str(name));
    }
    if (row) {
        date = pages.get(row, col::webpages::timestamp);
        return pages.get(row, col::webpages::content);
    }
    str content;
    if (from_folders(name, domain, account, true, date, content))
        return content;
    if (from_dictionary(name, date, content))
        return content;
    date.clear();
    return str();
}

str get_file(const str& name, str& date, int domain, int account)
{
    return without_bom(get_file2(name, date, domain, account));
}

str get_file(const str& name)
{
    str date;
    return get_file(name, date, 0, 0);
}

str get_default_file(const str& name, int domain)
{
    table& pages = tbl_webpages;
    if (domain != 0) {
        int row = pages.find_first_3col(col::webpages::name, name, col::webpages::domain, decimal(domain),
                                        col::webpages::user, str());
        if (!row)
            row = pages.find_first_2col(col::webpages::name, name, col::webpages::domain, str());
        if (row)
            return pages.get(row, col::webpages::content);
    }
    str date, content;
    if (from_folders(name, domain, 0, false, date, content))
        return content;
    if (from_dictionary(name, date, content))
        return without_bom(content);
    PBX_LOG_DOMAIN(fac_webserver, 5, domain, "Web Server: Default file %s not found", format_arg_str(name));
    return str();
}

void delete_file(const str& name, int domain, int account)
{
    ctrl_run_mutex.must_own("delete_file", 1);
    table& pages = tbl_webpages;
    if (domain != 0 && account != 0) {
        const int row = pages.find_first_2col(col::webpages::name, name, col::webpages::user, decimal(account));
        if (row) {
            pages.delete_row(row);
            return;
        }
    }
    int row;
    if (domain != 0)
        row = pages.find_first_3col(col::webpages::name, name, col::webpages::domain, decimal(domain),
                                    col::webpages::user, str());
    else
        row = pages.find_first_2col(col::webpages::name, name, col::webpages::domain, str());
    if (row)
        pages.delete_row(row);
}

bool has_domain_file(const str& name, int domain)
{
    return tbl_webpages.find_first_3col(col::webpages::name, name, col::webpages::domain, decimal(domain),
                                        col::webpages::user, str()) != 0;
}

void set_admin_dir(const str& path)
{
    set_folder(folders[0], path);
}

void set_user_dir(const str& path)
{
    set_folder(folders[1], path);
}

void set_pnp_dir(const str& path)
{
    set_folder(folders[2], path);
}

void set_js_dir(const str& path)
{
    set_folder(folders[3], path);
}

void set_email_dir(const str& path)
{
    set_folder(folders[4], path);
}

str get_admin_dir()
{
    return folders[0].path;
}

str get_user_dir()
{
    return folders[1].path;
}

str get_pnp_dir()
{
    return folders[2].path;
}

str get_js_dir()
{
    return folders[3].path;
}

str get_email_dir()
{
    return folders[4].path;
}
