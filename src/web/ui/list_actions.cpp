// Selected-item actions; see list_actions.h.
#include "web/ui/list_actions.h"

#include <vector>

#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/paging/paging.h"
#include "web/ui/account_actions.h"

namespace {

std::vector<int> listed_ids(const std::map<str, str>& fields, const char* name)
{
    std::vector<int> ids;
    auto it = fields.find(str(name));
    if (it == fields.end())
        return ids;
    for (int i = 0;; i++) {
        const str id = it->second.word(i, str(" "));
        if (id.is_empty())
            return ids;
        if (id.to_int() > 0)
            ids.push_back(id.to_int());
    }
}

std::vector<int> checkbox_ids(const std::map<str, str>& fields)
{
    std::vector<int> ids;
    for (const auto& [name, value] : fields) {
        (void)value;
        if (name.find_char('_') < 0)
            continue;
        const int id = name.field(1, '_').to_int();
        if (id > 0)
            ids.push_back(id);
    }
    return ids;
}

void set_trunks_disabled(int domain, const std::map<str, str>& fields, const char* disabled)
{
    for (int trunk : listed_ids(fields, "trunk"))
        if (tbl_trunks.row_exists(trunk) && tbl_trunks.get(trunk, col::trunks::domain).to_int() == domain &&
            domain > 0)
            tbl_trunks.set(trunk, col::trunks::dis, str(disabled), save::now);
}

} // namespace

void enable_selected_trunks(int domain, const std::map<str, str>& fields)
{
    set_trunks_disabled(domain, fields, "false");
}

void disable_selected_trunks(int domain, const std::map<str, str>& fields)
{
    set_trunks_disabled(domain, fields, "true");
}

void set_selected_adrbook_type(const std::map<str, str>& fields, const str& domain, const str& type)
{
    const std::vector<int> ids = fields.count(str("adrbook")) ? listed_ids(fields, "adrbook") : checkbox_ids(fields);
    for (int id : ids)
        if (tbl_adrbook.row_exists(id) && tbl_adrbook.get(id, col::adrbook::domain) == domain)
            tbl_adrbook.set(id, col::adrbook::type, type, save::now);
}

void set_selected_account_adrbook_type(const std::map<str, str>& fields, const str& domain, int account,
                                       const str& type)
{
    const std::vector<int> ids = fields.count(str("adrbook")) ? listed_ids(fields, "adrbook") : checkbox_ids(fields);
    for (int id : ids)
        if (account > 0 && tbl_adrbook.row_exists(id) && tbl_adrbook.get(id, col::adrbook::domain) == domain &&
            tbl_adrbook.get(id, col::adrbook::user).to_int() == account)
            tbl_adrbook.set(id, col::adrbook::type, type, save::now);
}

void stop_paging_message(const str&, int account, int message)
{
    if (account > 0 && message > 0 && tbl_messages.row_exists(message) &&
        tbl_messages.get(message, col::messages::user).to_int() == account)
        stop_page_message(account, message);
}

void delete_selected_dial_plans(const std::map<str, str>& fields, const str& domain)
{
    for (int plan : checkbox_ids(fields))
        if (tbl_dial_plan.row_exists(plan) && tbl_dial_plan.get(plan, col::dial_plan::domain) == domain)
            delete_dial_plan(plan);
}

void delete_selected_domains(const std::map<str, str>& fields)
{
    if (fields.count(str("domains"))) {
        for (int domain : listed_ids(fields, "domains"))
            if (tbl_domains.row_exists(domain))
                delete_domain(domain);
        return;
    }
    for (int alias : checkbox_ids(fields))
        if (tbl_domain_alias.row_exists(alias))
            delete_domain_alias(alias);
}

void delete_voicemail_messages(const std::map<str, str>& fields, const str&, int account)
{
    for (int message : listed_ids(fields, "delete"))
        if (account > 0 && tbl_messages.row_exists(message) &&
            tbl_messages.get(message, col::messages::user).to_int() == account)
            delete_message(message);
    if (account > 0)
        update_mwi_state(account);
}

void delete_selected_outbounds(const std::map<str, str>& fields, const str&, int account)
{
    if (account == 0) {
        PBX_LOG(fac_webserver, 5, "Error: Trying to delete outbound, User not found");
        return;
    }
    for (int row : checkbox_ids(fields))
        if (tbl_outbounds.row_exists(row) && tbl_outbounds.get(row, col::outbounds::user).to_int() == account)
            tbl_outbounds.delete_row(row);
}

void reset_selected_outbounds(const std::map<str, str>& fields, const str&, int account)
{
    if (account == 0) {
        PBX_LOG(fac_webserver, 5, "Error: Trying to reset outbound, User not found");
        return;
    }
    for (int row : checkbox_ids(fields))
        if (tbl_outbounds.row_exists(row) && tbl_outbounds.get(row, col::outbounds::user).to_int() == account)
            tbl_outbounds.set(row, col::outbounds::status, str(), true);
}

void run_list_action(int domain, const str& list, const str& action, const std::map<str, str>& fields)
{
    const str domain_text(domain, 1);
    if (list.equals("accounts")) {
        if (action.equals("delete_selected"))
            delete_selected_accounts(domain, fields);
        else if (action.equals("enable_selected"))
            enable_selected_accounts(domain, fields);
        else if (action.equals("disable_selected"))
            disable_selected_accounts(domain, fields);
    } else if (list.equals("trunks")) {
        if (action.equals("enable_selected"))
            enable_selected_trunks(domain, fields);
        else if (action.equals("disable_selected"))
            disable_selected_trunks(domain, fields);
    } else if (list.equals("adrbooks")) {
        if (action.equals("enable_selected"))
            set_selected_adrbook_type(fields, domain_text, str("white"));
        else if (action.equals("disable_selected"))
            set_selected_adrbook_type(fields, domain_text, str("black"));
    } else if (list.equals("dialplans")) {
        if (action.equals("delete_selected"))
            delete_selected_dial_plans(fields, domain_text);
    }
}
