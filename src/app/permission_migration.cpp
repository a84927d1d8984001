#include "app/permission_migration.h"

#include <cstddef>
#include <set>
#include <vector>

#include "app/migrations.h"
#include "core/format.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/acd/acd_call.h"
#include "pbx/locale/locale.h"
#include "system/dial_pattern.h"
#include "net/dictionary.h"

namespace {

using account_set = std::set<int>;

std::vector<str> words_of(const str& list)
{
    std::vector<str> words;
    str rest = list.trim(" ");
    while (!rest.is_empty()) {
        int blank = rest.find(" ");
        if (blank < 0) {
            words.push_back(rest);
            break;
        }
        if (blank > 0)
            words.push_back(rest.substr(0, blank));
        rest = rest.substr(blank + 1, rest.length() - blank - 1);
    }
    return words;
}

class domain_migration {
public:
    explicit domain_migration(int domain_row)
        : domain(domain_row), domain_text(domain_row, 1), language(get_domain_web_language(domain_row))
    {
    }

    // A group keeps its item as its name when the dictionary has no text.
    str label(const char* page, const char* item) const
    {
        const str text = translate_text(page, item, language);
        return text.is_empty() ? str(item) : text;
    }

    int create_group(const str& name, const char* scope)
    {
        int group = tbl_groups.new_row(false);
        if (group <= 0)
            return 0;
        tbl_groups.set(group, "name", name, save::later);
        tbl_groups.set(group, "domain", domain_text, save::later);
        tbl_groups.set(group, "scope", scope, save::now);
        created.push_back(group);
        return group;
    }
    static void add_row(table& t, int group, const char* column, const str& value)
    {
        int row = t.new_row(false);
        if (row <= 0)
            return;
        t.set(row, "ref", str(group, 1), save::later);
        t.set(row, column, value, save::now);
    }
    void add_permission(int group, const str& name) { add_row(tbl_group_permissions, group, "name", name); }
    void add_members(int group, const account_set& accounts)
    {
        for (int a : accounts)
            add_row(tbl_group_members, group, "user", str(a, 1));
    }
    void add_access(int group, const account_set& accounts)
    {
        tbl_groups.set(group, "scope", "specific", save::now);
        for (int a : accounts)
            add_row(tbl_group_access, group, "user", str(a, 1));
    }
    void public_group(const str& name, const str& permission, const account_set& members)
    {
        int group = create_group(name, "public");
        if (group <= 0)
            return;
        add_permission(group, permission);
        add_members(group, members);
    }

    account_set matching_extensions(const str& list) const
    {
        account_set out;
        for (int user : users)
            if (tbl_users.get(user, "type") == "extensions" && account_matches_list(get_account_name(user), list))
                out.insert(user);
        return out;
    }
    str personal_name(const str& text, int account) const
    {
        return format("%s (%s)", format_arg_str(text), format_arg_str(get_account_name(account)));
    }
    void direct(int account, const str& list, const str& text, const char* permission)
    {
        if (list.is_empty())
            return;
        if (list == "*") {
            public_group(text, permission, account_set{account});
            return;
        }
        account_set matches = matching_extensions(list);
        if (matches.empty())
            return;
        int group = create_group(personal_name(text, account), "public");
        add_permission(group, permission);
        add_members(group, account_set{account});
        add_access(group, matches);
    }
    void reverse(int account, const str& list, const str& text, const char* permission)
    {
        if (list.is_empty() || list == "*")
            return;
        account_set matches = matching_extensions(list);
        if (matches.empty())
            return;
        int group = create_group(personal_name(text, account), "public");
        add_permission(group, permission);
        add_members(group, matches);
        add_access(group, account_set{account});
    }

    void dialog_subscribe(int account)
    {
        str list = tbl_users.read_cell_from_file(account, "dialog_subscribe");
        if (list.is_empty())
            return;
        if (list == "*" || list == "*:np") {
            public_group(str(), list == "*" ? "pickup" : "blf", account_set{account});
            return;
        }
        account_set pickup, watch;
        std::vector<str> items = words_of(list);
        for (int other : users) {
            if (other == account)
                continue;
            str name = get_account_name(other);
            for (const str& item : items) {
                int colon = item.find(":");
                str pattern = colon < 0 ? item : item.substr(0, colon);
                str flag = colon < 0 ? str() : item.substr(colon + 1, item.length() - colon - 1);
                if (!match_dial_pattern(name, pattern))
                    continue;
                if (flag == "np")
                    watch.insert(other);
                else
                    pickup.insert(other);
            }
        }
        for (int p : pickup)
            watch.erase(p);
        struct {
            const account_set& set;
            const char* permission;
        } const kinds[] = {{pickup, "pickup"}, {watch, "blf"}};
        for (const auto& kind : kinds) {
            if (kind.set.empty())
                continue;
            int group = create_group(str(), "public");
            add_permission(group, kind.permission);
            add_members(group, account_set{account});
            add_access(group, kind.set);
        }
    }

    void extension(int account, int row)
    {
        extension_count++;
        auto old = [&](const char* column) { return tbl_extensions.read_cell_from_file(row, column); };
        if (old("use_app") != "false")
            app.insert(account);
        if (old("use_web") != "false")
            web.insert(account);
        if (old("adrbook_manager") == "true")
            adrbook.insert(account);
        struct {
            const char* column;
            const char* item;
            const char* permission;
        } const feature_codes[] = {
            {"teach", "36", "teach"},         {"barge", "34", "barge"},         {"listen", "35", "listen"},
            {"mixin", "mixin", "mixin"},      {"disturb", "disturb", "disturb"}, {"picom", "intercom", "intercom"},
            {"cleanup", "cleanup", "cleanup"}, {"predir", "redir", "redir"},
        };
        for (const auto& f : feature_codes)
            direct(account, old(f.column), label("usr_core_feature_codes", f.item), f.permission);
        str all_recs = old("all_recs");
        if (all_recs == "true")
            direct(account, old("playrec"), label("dom_groups", "manrec"), "manrec");
        else if (!all_recs.is_empty())
            direct(account, old("playrec"), label("dom_groups", "playrec"), "playrec");
        reverse(account, old("pcall"), label("dom_groups", "call"), "call");
        reverse(account, old("pcc"), label("dom_groups", "cell"), "cell");
        str managers = old("acd_manager");
        if (managers == "true") {
            direct(account, str("*"), label("dom_groups", "manageacd"), "acd");
        } else if (!managers.is_empty() && managers != "false") {
            str names;
            // The first field is not an account.
            str rest = managers;
            int colon = rest.find(":");
            while (colon >= 0) {
                rest = rest.substr(colon + 1, rest.length() - colon - 1);
                colon = rest.find(":");
                str field = colon < 0 ? rest : rest.substr(0, colon);
                if (!names.is_empty())
                    names.append_cstr(" ");
                names.append(get_account_name(field.to_int()));
            }
            direct(account, names, label("dom_groups", "manageacd"), "acd");
        }
    }

    void run()
    {
        resultset rows = tbl_users.find_all("domain", domain_text);
        for (int row : rows)
            users.push_back(row);
        for (int account : users) {
            dialog_subscribe(account);
            str type = tbl_users.get(account, "type");
            int row = tbl_users.get(account, "id").to_int();
            if (type == "extensions")
                extension(account, row);
            else if (type == "hoots")
                direct(account, tbl_hoots.read_cell_from_file(row, "perm"), label("dom_ptt", "8"), "page");
            else if (type == "acds")
                direct(account, tbl_acds.read_cell_from_file(row, "admin"), label("dom_acd", "15"), "manivr");
            else if (type == "ivrnodes")
                direct(account, tbl_ivrnodes.read_cell_from_file(row, "admin"), label("dom_ivrnode", "9"), "manivr");
            else if (type == "attendants")
                direct(account, tbl_attendants.read_cell_from_file(row, "admin"), label("dom_att", "19"), "manivr");
        }
        if (app.size() < extension_count)
            public_group(label("dom_groups", "app"), "app", app);
        if (web.size() < extension_count)
            public_group(label("dom_groups", "web"), "web", web);
        if (!adrbook.empty())
            public_group(label("dom_groups", "manageadrbook"), "adrbook", adrbook);
        merge();
        name_unnamed();
    }

    static std::set<str> values(table& t, int group, const char* column)
    {
        std::set<str> out;
        resultset rows = t.find_all("ref", str(group, 1));
        for (int row : rows)
            out.insert(t.get(row, column));
        return out;
    }
    static bool same_access(int a, int b)
    {
        str scope = tbl_groups.get(a, "scope");
        if (scope != tbl_groups.get(b, "scope"))
            return false;
        if (scope != "specific" && scope != "except")
            return true;
        return values(tbl_group_access, a, "user") == values(tbl_group_access, b, "user");
    }
    static void delete_group(int group)
    {
        tbl_group_members.delete_where("ref", str(group, 1));
        tbl_group_access.delete_where("ref", str(group, 1));
        tbl_group_permissions.delete_where("ref", str(group, 1));
        tbl_groups.delete_row(group);
    }
    void merge()
    {
        resultset rows = tbl_groups.find_all("domain", domain_text);
        std::vector<int> groups;
        for (int row : rows)
            groups.push_back(row);
        for (int g1 : groups) {
            for (int g2 : groups) {
                if (g1 == g2 || !tbl_groups.row_exists(g1) || !tbl_groups.row_exists(g2))
                    continue;
                if (!same_access(g1, g2))
                    continue;
                if (values(tbl_group_permissions, g1, "name") == values(tbl_group_permissions, g2, "name")) {
                    std::set<str> members = values(tbl_group_members, g1, "user");
                    for (const str& m : values(tbl_group_members, g2, "user"))
                        if (!members.count(m))
                            add_row(tbl_group_members, g1, "user", m);
                } else if (values(tbl_group_members, g1, "user") == values(tbl_group_members, g2, "user")) {
                    std::set<str> names = values(tbl_group_permissions, g1, "name");
                    for (const str& p : values(tbl_group_permissions, g2, "name"))
                        if (!names.count(p))
                            add_permission(g1, p);
                } else {
                    continue;
                }
                tbl_groups.set(g1, "name", str(), save::now);
                delete_group(g2);
            }
        }
    }
    void name_unnamed()
    {
        int counter = 1;
        str word = label("usr_im", "group");
        resultset rows = tbl_groups.find_all("domain", domain_text);
        for (int group : rows)
            if (tbl_groups.get(group, "name").is_empty())
                tbl_groups.set(group, "name", format("%s %d", format_arg_str(word), format_arg_int(counter++)),
                               save::now);
    }

private:
    int domain;
    str domain_text;
    str language;
    std::vector<int> users;
    std::vector<int> created;
    size_t extension_count = 0;
    account_set app, web, adrbook;
};

} // namespace

bool account_matches_list(const str& account_name, const str& list)
{
    for (const str& item : words_of(list)) {
        if (item == "*")
            return true;
        int dash = item.find("-");
        if (dash > 0) {
            str low = item.substr(0, dash);
            str high = item.substr(dash + 1, item.length() - dash - 1);
            if (low.is_integer() && high.is_integer() && account_name.is_integer()) {
                int64_t n = account_name.to_int64();
                if (n >= low.to_int64() && n <= high.to_int64())
                    return true;
                continue;
            }
        }
        if (match_dial_pattern(account_name, item))
            return true;
    }
    return false;
}

void migrate_domain_permissions(int domain_row)
{
    domain_migration(domain_row).run();
}

void migrate_permissions_to_groups()
{
    if (tbl_groups.row_count() > 0)
        return;
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain))
        migrate_domain_permissions(domain);
}

void migrate_retired_cells()
{
    migrate_permissions_to_groups();
    for (const int acd : tbl_users.find_all(col::users::type, str("acds")))
        acd_migrate(get_account_domain(acd), acd);
    table::keep_retired_cells(false);
}
