// Every repair is logged on GENERAL at level 0 unless a step says otherwise;
// every changed row is written at once.
#include "app/db_sanity.h"

#include <set>
#include <vector>

#include "app/startup.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/deferred_delete.h"
#include "pbx/domain/domain_log_settings.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/number/number_formats.h"
#include "pbx/records/leg_records.h"
#include "pbx/number/renormalize_numbers.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/settings_table.h"

namespace {

table* named(const char* name) { return table_by_name(str(name)); }

// A row counts as there when it is loaded or when its file could not be
// read: what refers to a damaged row file is not dangling, and goes only
// when the operator has mended or removed that file.
bool present(const table* rows, int row)
{
    return rows->row_exists(row) || rows->row_file_damaged(row);
}

void log_damaged_tables()
{
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++)
        if (catalogue[i].memory && catalogue[i].memory->has_damaged_row_files())
            PBX_LOG(fac_general, 0, "Database sanity check: table %s has damaged row files; rows that may refer to them are kept",
                    format_arg_str(catalogue[i].memory->get_name()));
}

void set_cell(table* rows, int row, const char* column, const str& value)
{
    rows->set(row, str(column), value, save::now);
}

std::vector<int> all_rows(table* rows)
{
    std::vector<int> out;
    for (int row = rows->first(); row != 0; row = rows->next(row))
        out.push_back(row);
    return out;
}

bool starts_with(const str& text, const char* prefix)
{
    str wanted(prefix);
    return text.length() >= wanted.length() && text.left(wanted.length()) == wanted;
}

void write_recordings_index()
{
    create_parent_directories(str("recordings/index.txt"));
    write_file(str(" "), str("recordings/index.txt"));
}

void delete_incomplete_registrations()
{
    table* registrations = named("registrations");
    for (int row : all_rows(registrations))
        if (registrations->get(row, str("from")).is_empty() || registrations->get(row, str("to")).is_empty())
            registrations->delete_row(row);
}

// Generated provisioning credentials start with "a:", entered ones with
// "m:".
void fix_prov_credential(table* domains, int row, const char* column, str (*generate)())
{
    str value = domains->get(row, str(column));
    if (value.is_empty())
        set_cell(domains, row, column, format("a:%s", format_arg_str(generate())));
    else if (!starts_with(value, "a:") && !starts_with(value, "m:"))
        set_cell(domains, row, column, format("m:%s", format_arg_str(value)));
}

void fix_domains()
{
    static const char* const codes[][2] = {{"code_connect", "*601"}, {"code_seize", "*602"},  {"code_unseize", "*603"},
                                           {"code_readvm", "*604"},  {"code_agent_toggle", "*605"}, {"code_dndt", "*606"},
                                           {"code_c3", "*608"},      {"code_cfat", "*607"},   {"code_cm", "*54"},
                                           {"prov_user", "admin"}};
    table* domains = named("domains");
    for (int row : all_rows(domains)) {
        for (const auto& code : codes)
            if (domains->get(row, str(code[0])).is_empty())
                set_cell(domains, row, code[0], str(code[1]));
        fix_prov_credential(domains, row, "prov_pass", random_token);
        fix_prov_credential(domains, row, "prov_pin", random_digits);
        // The global number forms follow the country and area codes of
        // now; the trunks go to the server half later with all settings.
        renormalize_domain_numbers(row, false);
        // A domain's own log levels live only in memory: they come back
        // from the stored text at every start.
        set_domain_log_settings(row, domains->get(row, str("log_level")), true);
    }
}

// Aliases get their type by the form of the name; an alias of a missing
// account or domain goes (a trunk's aliases excepted), one without a domain
// takes its account's; old "tel:" names become global numbers.
void fix_aliases()
{
    table* aliases = named("user_alias");
    table* users = named("users");
    table* domains = named("domains");
    for (int row : all_rows(aliases)) {
        if (!aliases->row_exists(row))
            continue;   // gone with an account removed before
        str name = aliases->get(row, str("name"));
        if (aliases->get(row, str("type")).is_empty()) {
            bool did = starts_with(name, "+") || name.length() > 5;
            set_cell(aliases, row, "type", str(did ? "did" : "acc"));
        }
        const int user = aliases->get(row, str("user")).to_int();
        int domain = aliases->get(row, str("domain")).to_int();
        const bool of_trunk = !aliases->get(row, str("trunk")).is_empty();
        bool remove = false;
        if (!of_trunk && !present(users, user)) {
            PBX_LOG(fac_general, 0, "User alias %s points to non-existing user %d: Removing alias.", format_arg_str(name),
                    format_arg_int(user));
            remove = true;
        }
        if (!of_trunk && !present(domains, domain) && !users->row_file_damaged(user)) {
            const int own = users->get(user, str("domain")).to_int();
            if (own > 0 && domains->row_exists(own)) {
                PBX_LOG(fac_general, 0, "User %s had an alias without domain, fixing it", format_arg_str(get_account_name(user)));
                set_cell(aliases, row, "domain", str(own, 0));
                domain = own;
            } else {
                PBX_LOG(fac_general, 0, "User alias %s points to non-existing domain %d: Removing alias.", format_arg_str(name),
                        format_arg_int(domain));
                remove = true;
            }
        }
        if (remove) {
            delete_user_alias(row);
            continue;
        }
        if (starts_with(name, "tel:")) {
            const str global = str("+") + name.substr_from(4);
            if (aliases->find_first(str("name"), global) == 0) {
                set_cell(aliases, row, "name", global);
                if (aliases->get(row, str("display")).is_empty())
                    set_cell(aliases, row, "display", format_number_for_display(domain, global));
            }
        }
    }
}

void delete_orphan_webpages()
{
    table* pages = named("webpages");
    table* domains = named("domains");
    table* users = named("users");
    for (int row : all_rows(pages)) {
        str domain = pages->get(row, str("domain"));
        str user = pages->get(row, str("user"));
        if ((!domain.is_empty() && !present(domains, domain.to_int())) || (!user.is_empty() && !present(users, user.to_int())))
            pages->delete_row(row);
    }
}

// A stored secret that is "*" or does not decrypt to UTF-8 (written under
// another key) is of no use to anyone: it gets a new random value.
bool unusable_secret(const str& value)
{
    return value.equals("*") || !str_is_valid_utf8(value);
}

// The old greeting files whose content moved: removed once the rows that
// name the new ones are on the disk.
std::vector<str> moved_greetings;

// The one personal greeting of old releases becomes greeting 1; a greeting
// stored as a path becomes its number.
void upgrade_personal_greeting(int account, table* extensions, int row)
{
    if (extensions->get(row, str("name_use")).equals("personal")) {
        PBX_LOG(fac_general, 5, "Upgrade personal greeting for user %s", format_arg_str(get_account_address(account)));
        const str old_path = format("recordings/personal%d.wav", format_arg_int(account));
        const str greeting = read_file(old_path, true);
        // The old file goes only once the new one and the row are written.
        if (!greeting.is_empty() && write_file(greeting, prompt_personal_path(account, str("1")))) {
            set_cell(extensions, row, "personal_greetings", str("1"));
            set_cell(extensions, row, "personal", str("1"));
            moved_greetings.push_back(old_path);
        }
        const bool named = file_size(format("recordings/name%d.wav", format_arg_int(account))) > 0;
        set_cell(extensions, row, "name_use", str(named ? "true" : "false"));
    }
    const str personal = extensions->get(row, str("personal"));
    if (personal.length() > 1)
        for (int key = 1; key <= 5; key++)
            if (personal == prompt_personal_path(account, str(key, 0))) {
                set_cell(extensions, row, "personal", str(key, 0));
                break;
            }
}

void fix_extensions(int version)
{
    table* users = named("users");
    table* extensions = named("extensions");
    for (int account : all_rows(users)) {
        if (!users->get(account, str("type")).equals("extensions"))
            continue;
        int row = users->get(account, str("id")).to_int();
        if (!extensions->row_exists(row))
            continue;
        // No call and no plug-and-play window outlives a restart. Most are
        // empty already: only a cell that holds something is written.
        for (const str* column : {&col::extensions::active_calls, &col::extensions::pnp_open})
            if (!extensions->cell(row, *column).is_empty())
                set_account_setting(account, *column, str());
        str dial_plan = extensions->get(row, str("dial_plan"));
        if (!dial_plan.is_empty()) {
            set_cell(users, account, "dial_plan", dial_plan);
            set_cell(extensions, row, "dial_plan", str());
        }
        fill_extension_bob(row, true);
        // The cell-phone rows live only in memory: written again from the
        // extension's lists, or calls from and to its cell phones are not
        // recognised after a restart.
        if (tbl_cells.find_first(col::cells::user, str(account, 0)) == 0)
            for (const char* column : {"cell_dis", "cell_in"}) {
                const str value = extensions->get(row, str(column));
                if (!value.is_empty())
                    set_account_setting(account, str(column), value);
            }
        if (version <= 203 && extensions->get(row, str("web_pass")).is_empty())
            set_cell(extensions, row, "web_pass", extensions->get(row, str("password")));
        static const char* const tokens[] = {"web_pass", "password", "ldap_pass", "app_pass"};
        for (const char* column : tokens)
            if (unusable_secret(extensions->get(row, str(column))))
                set_cell(extensions, row, column, random_token());
        if (unusable_secret(extensions->get(row, str("mb_pin"))))
            set_cell(extensions, row, "mb_pin", random_digits());
        upgrade_personal_greeting(account, extensions, row);
    }
}

// Queues of old releases kept the delay after a "/" in "speed_limit". Their
// escalation columns move with the queue migration at start.
void fix_queues()
{
    table* users = named("users");
    table* queues = named("acds");
    for (int account : users->find_all(str("type"), str("acds"))) {
        const int row = users->get(account, str("id")).to_int();
        if (!queues->row_exists(row))
            continue;
        const str limit = queues->get(row, str("speed_limit"));
        if (limit.find_char('/') < 0)
            continue;
        set_cell(queues, row, "speed_limit", limit.field(0, '/'));
        set_cell(queues, row, "delay", limit.field(1, '/'));
    }
}

void delete_account_with_aliases(int account)
{
    table* aliases = named("user_alias");
    for (int alias : aliases->find_all(str("user"), str(account, 0)))
        aliases->delete_row(alias);
    delete_user(account);
}

// An account without its primary alias, or an extension or CO line
// without its row, goes with its aliases.
void drop_broken_accounts()
{
    table* users = named("users");
    table* aliases = named("user_alias");
    table* extensions = named("extensions");
    table* lines = named("colines");
    for (int account : all_rows(users)) {
        if (!users->row_exists(account))
            continue;
        const str alias = users->get(account, str("alias"));
        const str type = users->get(account, str("type"));
        table* own = type == "extensions" ? extensions : type == "colines" ? lines : nullptr;
        const bool broken = !present(aliases, alias.to_int()) ||
                            (own && !present(own, users->get(account, str("id")).to_int()));
        if (!broken)
            continue;
        PBX_LOG(fac_general, 0, "Database sanity check: Deleting user %d (%s)", format_arg_int(account), format_arg_str(alias));
        delete_account_with_aliases(account);
    }
}

// Extended records of old releases lack their local date, which the
// history pages look them up by.
void fill_extension_record_dates()
{
    large_table* records = large_table_by_name(str("cdre"));
    if (!records)
        return;
    for (int row : records->find_all(str("sd"), str()))
        records->set(row, str("sd"), format_account_date(records->get(row, str("u")).to_int(), records->get(row, str("s"))),
                     true);
    const int rows = records->size();
    if (rows > 8 && records->count(str("f"), str()) > rows / 2)
        records->rebuild_index();
}

// Recording times and the mailbox call of old settings files were global;
// they now belong to every domain. The file is saved without them.
void apply_legacy_recording_times()
{
    table* domains = named("domains");
    bool moved = false;
    if (legacy_recording_times.present) {
        for (int row : all_rows(domains)) {
            set_cell(domains, row, "record_start", legacy_recording_times.record_start);
            set_cell(domains, row, "record_end", legacy_recording_times.record_end);
        }
        moved = true;
    }
    if (!legacy_recording_times.mailbox_call.is_empty()) {
        for (int row : all_rows(domains))
            set_cell(domains, row, "mailbox_call", legacy_recording_times.mailbox_call);
        moved = true;
    }
    // Applied once: a later load of the database must not undo what was
    // changed since.
    legacy_recording_times = legacy_recording_times_record();
    if (moved)
        registry_save();
}

// The header templates of a trunk; one stored before trunks had them holds
// none of them.
const char* const trunk_header_columns[] = {"hru", "hf", "ht", "hpai", "hppi", "hrpi", "hpr", "hcv", "user_defined_hdr"};

// Only a trunk without any header template gets the defaults. An empty From
// template beside others is a trunk set up that way (its From is then the
// default one): filling it in would empty the identity, privacy and other
// templates that its administrator set, at every start.
void set_default_headers()
{
    table* trunks = named("trunks");
    for (int row : all_rows(trunks)) {
        bool templated = false;
        for (const char* column : trunk_header_columns)
            templated = templated || !trunks->get(row, str(column)).is_empty();
        if (!templated)
            set_default_trunk_headers(row);
    }
}

// The message files are named by table cells: only names inside the
// recordings folder are ever deleted.
void delete_messages_without_files()
{
    table* messages = named("messages");
    for (int row : all_rows(messages)) {
        str name = messages->get(row, str("filename"));
        if (name.is_empty() || file_size(name) > 0)
            continue;
        str mp3 = messages->get(row, str("mp3"));
        if (!mp3.is_empty()) {
            if (path_is_confined(mp3) && starts_with(normalize_path(mp3), "recordings/"))
                remove_file(mp3, true);
            else
                PBX_LOG(fac_general, 0, "Not deleting %s: outside the recordings folder", format_arg_str(mp3));
        }
        PBX_LOG(fac_general, 2, "Deleting message %d because the associated file %s is not present", format_arg_int(row),
                format_arg_str(name));
        messages->delete_row(row);
    }
}

void upgrade_from_1x()
{
    table* extensions = named("extensions");
    if (extensions->first() != 0)
        PBX_LOG(fac_general, 0, "Upgrading from 1.x to 2.0");
    for (int row : all_rows(extensions)) {
        if (!extensions->get(row, str("first_name")).is_empty())
            continue;
        str display = extensions->get(row, str("display_name"));
        int blank = display.find_char(' ');
        if (blank < 0) {
            set_cell(extensions, row, "first_name", display);
            set_cell(extensions, row, "display_name", str());
        } else {
            set_cell(extensions, row, "first_name", display.left(blank));
            set_cell(extensions, row, "display_name", display.substr_from(blank + 1));
        }
    }
    ctrl_write_registry(setting::version, str("2.0.4"), true);
}

// Phones assigned before MAC rows carried their domain: the other rows of
// the same address merge into the row without a domain, which takes the
// accounts of all of them and the domain of the first account; a row
// without accounts goes.
void fix_macs_without_domain()
{
    table* macs = named("macs");
    for (int row : macs->find_all(str("domain"), str())) {
        if (!macs->row_exists(row) || !macs->get(row, str("domain")).is_empty())
            continue;
        const str address = macs->get(row, str("adr"));
        std::set<str> accounts;
        for (int same : macs->find_all(str("adr"), address)) {
            for (const str& account : str_split(macs->get(same, str("user")), ' '))
                if (!account.is_empty())
                    accounts.insert(account);
            if (same != row)
                macs->delete_row(same);
        }
        if (accounts.empty()) {
            PBX_LOG(fac_general, 0, "Delete MAC %s because there is no user linked to it", format_arg_str(address));
            macs->delete_row(row);
            continue;
        }
        PBX_LOG(fac_general, 0, "Fix domain for MAC %s", format_arg_str(address));
        str users;
        for (const str& account : accounts)
            users = users.is_empty() ? account : users + str(" ") + account;
        macs->set(row, str("user"), users, save::later);
        set_cell(macs, row, "domain", str(get_account_domain(accounts.begin()->to_int()), 0));
    }
}

// No call holds a CO line at start; a line without its account or trunk
// goes, with the account.
void fix_co_lines()
{
    table* lines = named("colines");
    table* users = named("users");
    for (int line : all_rows(lines)) {
        lines->set(line, str("user"), str(), save::later);
        lines->set(line, str("ts"), str(), save::later);
        set_cell(lines, line, "leg", str());
        int account = 0;
        for (int row : users->find_all(str("id"), str(line, 0)))
            if (users->get(row, str("type")) == "colines") {
                account = row;
                break;
            }
        const int trunk = lines->get(line, str("trunk")).to_int();
        if ((account != 0 || users->has_damaged_row_files()) && trunk > 0 && present(named("trunks"), trunk))
            continue;
        PBX_LOG(fac_general, 0, "Database sanity check: Deleting coline %d", format_arg_int(line));
        if (account != 0)
            delete_user(account);
        lines->delete_row(line);
    }
}

// Push registrations made before they carried a domain take their
// account's; one whose account has none goes.
void fix_push_registrations()
{
    table* pushes = named("fcmregs");
    for (int row : all_rows(pushes)) {
        if (!pushes->get(row, str("domain")).is_empty())
            continue;
        const int domain = get_account_domain(pushes->get(row, str("user")).to_int());
        if (domain > 0)
            set_cell(pushes, row, "domain", str(domain, 0));
        else if (!named("users")->row_file_damaged(pushes->get(row, str("user")).to_int()))
            pushes->delete_row(row);
    }
}

}  // namespace

int database_version_number(const str& version)
{
    return 100 * version.field(0, '.').to_int() + 10 * version.field(1, '.').to_int() + version.field(2, '.').to_int();
}

void check_account_type_table(table* rows, const char* type)
{
    if (!rows)
        return;
    table* users = named("users");
    // The account of a type row may be in a users file that could not be
    // read: which rows it held is not known, so none of them is dropped.
    for (int row : users->has_damaged_row_files() ? std::vector<int>() : all_rows(rows)) {
        if (users->find_first_2col(str("id"), str(row, 0), str("type"), str(type)) != 0)
            continue;
        PBX_LOG(fac_general, 0, "Database sanity check: Deleting account %d (type %s)", format_arg_int(row), format_arg_cstr(type));
        rows->delete_row(row);
    }
    for (int account : users->find_all(str("type"), str(type))) {
        if (!users->row_exists(account) || present(rows, users->get(account, str("id")).to_int()))
            continue;
        PBX_LOG(fac_general, 0, "Database sanity check: Deleting account %d (%s)", format_arg_int(account),
                format_arg_str(get_account_address(account)));
        delete_account_with_aliases(account);
    }
}

void set_default_trunk_headers(int trunk_row)
{
    table* trunks = named("trunks");
    set_cell(trunks, trunk_row, "hru", str("{request-uri}"));
    set_cell(trunks, trunk_row, "hf", str("{from}"));
    set_cell(trunks, trunk_row, "ht", str("{to}"));
    static const char* const emptied[] = {"hpai", "hppi", "hrpi", "hpr", "hcv", "user_defined_hdr"};
    for (const char* column : emptied)
        set_cell(trunks, trunk_row, column, str());
}

void database_sanity_check()
{
    // Every row the check changes is written before the server serves, all
    // of them with one sync rather than one per row.
    row_file_batch batch;
    write_recordings_index();
    log_damaged_tables();
    wipe_pending_files();
    delete_incomplete_registrations();
    fix_macs_without_domain();
    int version = database_version_number(ctrl_read_registry(setting::version));
    fix_domains();
    fix_aliases();
    delete_orphan_webpages();
    fix_extensions(version);
    fix_queues();
    drop_broken_accounts();
    for (const char* type : {"extensions", "attendants", "callingcards", "hunts", "hoots", "srvflags", "ivrnodes", "alerts",
                             "acds", "conferences", "orbits"})
        check_account_type_table(named(type), type);
    fix_co_lines();
    set_default_headers();
    create_default_moh_entries();
    delete_messages_without_files();
    apply_legacy_recording_times();
    if (version <= 199)
        upgrade_from_1x();
    if (version <= 499)
        ctrl_write_registry(setting::version, str("5.1.0"), true);
    fill_extension_record_dates();
    fix_push_registrations();
    // An old greeting whose row could not be written stays for the next
    // start to move again.
    if (batch.end())
        for (const str& path : moved_greetings)
            remove_file(path, true);
    moved_greetings.clear();
}
