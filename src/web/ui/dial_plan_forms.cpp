// Dial-plan and trunk forms; see dial_plan_forms.h.
#include "web/ui/dial_plan_forms.h"

#include "core/format.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/trunk/trunk_text.h"
#include "net/connection/web_sessions.h"
#include "core/csv_text.h"

namespace {

str field_of(const std::map<str, str>& fields, const str& name)
{
    auto it = fields.find(name);
    return it == fields.end() ? str() : it->second;
}

// A service flag of the session's domain, else nothing.
str service_flag_of_domain(const str& account, const str& domain)
{
    const int row = account.to_int();
    if (row <= 0 || tbl_users.get(row, col::users::domain) != domain)
        return str();
    return account;
}

// The domain's own trunk, or one that every domain may use: only "true"
// makes a trunk global. A trunk made on the trunk page without its box
// ticked has an empty "global", and is its domain's alone.
bool is_trunk_of(int trunk, const str& domain)
{
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk))
        return false;
    return tbl_trunks.get(trunk, col::trunks::domain) == domain ||
           tbl_trunks.get(trunk, col::trunks::global).equals("true");
}

// "-", "+", "*" as they are; a trunk id only of the domain or global.
str usable_trunk(const str& trunk, const str& domain)
{
    if (trunk.equals("-") || trunk.equals("+") || trunk.equals("*"))
        return trunk;
    return is_trunk_of(trunk.to_int(), domain) ? trunk : str();
}

} // namespace

void save_dial_plan_form(web_session& s, const std::map<str, str>& fields, bool administrator)
{
    int plan = field_of(fields, str("dialplan")).to_int();
    if (plan == 0)
        plan = s.value(str("dialplan")).to_int();
    const str domain = s.value(str("domain"));
    if (plan == 0) {
        PBX_LOG(fac_webserver, 2, "Could not save dial plan because some issue in the session. Please try it later...");
        return;
    }
    if (!tbl_dial_plan.row_exists(plan) || tbl_dial_plan.get(plan, col::dial_plan::domain) != domain) {
        PBX_LOG_DOMAIN(fac_webserver, 2, domain.to_int(), "Could not save dial plan because it affects another domain");
        return;
    }
    const str plan_text(plan, 1);
    const str name = field_of(fields, str("name"));
    if (!name.is_empty())
        tbl_dial_plan.set(plan, col::dial_plan::name, name, save::now);
    const str global = field_of(fields, str("global"));
    if (!global.is_empty() && administrator)
        tbl_dial_plan.set(plan, col::dial_plan::global, global, save::now);
    const str csv = field_of(fields, str("csv"));
    if (csv.is_empty()) {
        for (int n = 0;; n++) {
            const str suffix(n, 1);
            auto z = fields.find(str("dpz") + suffix);
            if (z == fields.end())
                break;
            int entry = z->second.to_int();
            if (entry != 0 && tbl_dial_plan_entry.get(entry, col::dial_plan_entry::id) != plan_text) {
                PBX_LOG_DOMAIN(fac_webserver, 2, domain.to_int(), "Received inconsistent input for dial plan, not writing it");
                continue;
            }
            const str preference = field_of(fields, str("dpa") + suffix);
            const str trunk = usable_trunk(field_of(fields, str("dpb") + suffix), domain);
            const str pattern = field_of(fields, str("dpc") + suffix);
            if (preference.is_empty() || trunk.is_empty() || pattern.is_empty()) {
                if (entry != 0)
                    delete_dial_plan_entry(entry);
                continue;
            }
            if (entry == 0) {
                entry = tbl_dial_plan_entry.new_row(false);
                if (entry == 0)
                    return;
                tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, plan_text, save::later);
            }
            const str cmc = fields.count(str("dpe") + suffix) ? str("c") : fields.count(str("dpf") + suffix) ? str("p")
                                                                                                            : str();
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, preference, save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, trunk, save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, pattern, save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, field_of(fields, str("dpd") + suffix),
                                    save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::cmc, cmc, save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::dis, field_of(fields, str("dph") + suffix),
                                    save::later);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::sf,
                                    service_flag_of_domain(field_of(fields, str("dpg") + suffix), domain), save::now);
        }
        return;
    }
    tbl_dial_plan_entry.delete_rows(tbl_dial_plan_entry.find_all(col::dial_plan_entry::id, plan_text));
    str text = csv;
    while (!text.is_empty()) {
        str line = csv_next_line(text, ';');
        const str preference = csv_next_field(line, ';');
        const str trunk_name = csv_next_field(line, ';');
        const str cmc = csv_next_field(line, ';');
        const str pattern = csv_next_field(line, ';');
        const str replacement = csv_next_field(line, ';');
        const str flag = csv_next_field(line, ';');
        const str disabled = csv_next_field(line, ';');
        str trunk;
        if (trunk_name.equals("-") || trunk_name.equals("+") || trunk_name.equals("*")) {
            trunk = trunk_name;
        } else if (!trunk_name.is_empty()) {
            for (int row : tbl_trunks.find_all(col::trunks::name, trunk_name)) {
                if (is_trunk_of(row, domain)) {
                    trunk = str(row, 1);
                    break;
                }
            }
        }
        if (trunk.is_empty() || preference.is_empty() || pattern.is_empty())
            continue;
        const int entry = tbl_dial_plan_entry.new_row(false);
        if (entry == 0)
            return;
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, plan_text, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, preference, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, trunk, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::cmc, cmc, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::sf, service_flag_of_domain(flag, domain), save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, pattern, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::dis, disabled, save::later);
        tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, replacement, save::now);
    }
}

void save_trunk_form(web_session& s, const std::map<str, str>& fields, bool)
{
    const int trunk = field_of(fields, str("trunk")).to_int();
    const str domain = s.value(str("domain"));
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk) || tbl_trunks.get(trunk, col::trunks::domain) != domain) {
        PBX_LOG_DOMAIN(fac_webserver, 2, domain.to_int(), "Could not save trunk because it affects another domain");
        return;
    }
    write_trunk_settings(trunk, field_of(fields, str("text")), s);
}

void delete_dial_plan_of_domain(int domain, int plan)
{
    if (domain > 0 && tbl_dial_plan.row_exists(plan) && tbl_dial_plan.get(plan, col::dial_plan::domain).to_int() == domain)
        delete_dial_plan(plan);
}

void delete_dial_plan_entry_of_domain(int domain, int entry)
{
    const int plan = tbl_dial_plan_entry.get(entry, col::dial_plan_entry::id).to_int();
    if (domain > 0 && tbl_dial_plan_entry.row_exists(entry) && tbl_dial_plan.row_exists(plan) &&
        tbl_dial_plan.get(plan, col::dial_plan::domain).to_int() == domain) {
        delete_dial_plan_entry(entry);
        return;
    }
    PBX_LOG(fac_webserver, 5, "Wrong domain: Trying to delete the dialplan entry");
}
