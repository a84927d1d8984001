#include "pbx/mailbox/voicemail_callbacks.h"

#include <memory>
#include <set>

#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/extcall/trunk_headers.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

std::map<int, voicemail_callback> cell_phone_callbacks;
std::map<int, voicemail_callback> supervisor_callbacks;

namespace {

// The most attempts a chain keeps.
constexpr int32_t retries_cap = 100;

const char* const supervisor_numbers[] = {"super_number", "super_number2", "super_number3", "super_number4",
                                          "super_number5"};
const char* const supervisor_retries[] = {"super_retries", "super_retries2", "super_retries3", "super_retries4",
                                          "super_retries5"};
const char* const supervisor_pauses[] = {"super_pause", "super_pause2", "super_pause3", "super_pause4",
                                         "super_pause5"};

// The setting as a count; 0 (or no number) gives the fallback.
int32_t count_or(int account, const char* column, int32_t fallback)
{
    const int32_t n = account_setting_view(account, str(column)).to_int();
    return n == 0 ? fallback : n;
}

bool has_waiting_message(int account)
{
    return tbl_messages.find_first_2col(col::messages::user, decimal_key(account), col::messages::new_, str("true")) != 0;
}

bool has_cell_phone(int account)
{
    return tbl_cells.find_first(col::cells::user, decimal_key(account)) != 0;
}

bool is_busy(int account)
{
    return tbl_legs.find_first(col::legs::ext, decimal_key(account)) != 0;
}

// A Caller call in mode "mwi" from the owner to the number.
void call_for_voicemail(int account, const str& number, const char* line)
{
    const int domain = get_account_domain(account);
    const int seconds = ctrl_registry_cell(setting::cellphone_timeout).to_int();
    const str to = name_addr(number_to_sip_uri(number, domain)).to_text();
    PBX_LOG_DOMAIN(fac_app, 9, domain, line, format_arg_str(number), format_arg_int(seconds));
    std::unique_ptr<caller_call> call(caller_call::create(account, get_account_name_addr(account), to, new_call_id()));
    if (call)
        call->start_mwi(number, seconds);
}

void arm(voicemail_callback& entry, int64_t seconds, void (*check)(int), int account)
{
    entry.timer.callback(job_queue, seconds_to_ns(seconds < 1 ? 1 : seconds), callback_argument(check, account));
}

void count_down(voicemail_callback& entry)
{
    if (entry.retries > retries_cap)
        entry.retries = retries_cap;
    entry.retries--;
}

}  // namespace

void schedule_voicemail_callbacks(int account)
{
    const str cell = get_account_setting(account, "cell_mwi");
    if (cell == "true") {
        check_cell_phone_callback(account);
    } else if (cell.is_integer() && cell_phone_callbacks.count(account) == 0) {
        voicemail_callback& entry = cell_phone_callbacks[account];
        entry.retries = count_or(account, "cell_retries", 1);
        entry.pause = count_or(account, "cell_pause", 3600);
        arm(entry, cell.to_int(), check_cell_phone_callback, account);
    }
    const str super = get_account_setting(account, "super_mwi");
    if (super.is_integer() && supervisor_callbacks.count(account) == 0) {
        voicemail_callback& entry = supervisor_callbacks[account];
        entry.retries = 0;
        entry.level = -1;
        arm(entry, super.to_int(), check_supervisor_callback, account);
    }
}

void check_cell_phone_callback(int account)
{
    const resource_usage_scope scope("Check cellphone callback");
    const int domain = get_account_domain(account);
    PBX_LOG_DOMAIN(fac_app, 9, domain, "Check cell phone callback");
    if (!has_cell_phone(account) || !has_waiting_message(account)) {
        cell_phone_callbacks.erase(account);
        return;
    }
    auto found = cell_phone_callbacks.find(account);
    if (found == cell_phone_callbacks.end()) {
        found = cell_phone_callbacks.emplace(account, voicemail_callback()).first;
        found->second.retries = count_or(account, "cell_retries", 1);
        found->second.pause = count_or(account, "cell_pause", 600);
    }
    voicemail_callback& entry = found->second;
    if (entry.retries < 1) {
        cell_phone_callbacks.erase(found);
        return;
    }
    if (is_busy(account)) {
        PBX_LOG_DOMAIN(fac_app, 5, domain,
                       "User %s is busy at the moment, re-try delivering message to cell phone after 60 seconds",
                       format_arg_str(get_account_name(account)));
        entry.retries = count_or(account, "cell_retries", 1);
        count_down(entry);
        arm(entry, 60, check_cell_phone_callback, account);
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 9, domain, "Call cell phone to deliver voicemail");
    const str id(account, 0);
    for (int row = tbl_cells.first_match(col::cells::user, id); row > 0;
         row = tbl_cells.next_match(row, col::cells::user)) {
        if (tbl_cells.get(row, col::cells::out) == "false")
            continue;
        call_for_voicemail(account, tbl_cells.get(row, col::cells::number),
                           "Calling cell phone %s for voicemail. Hangup after %d seconds.");
    }
    count_down(entry);
    arm(entry, entry.pause, check_cell_phone_callback, account);
}

void check_supervisor_callback(int account)
{
    const resource_usage_scope scope("Check supervisor callback");
    const int domain = get_account_domain(account);
    const str name = get_account_name(account);
    PBX_LOG_DOMAIN(fac_app, 9, domain, "Check supervisor callback for user %s", format_arg_str(name));
    str numbers[5];
    bool any = false;
    for (int level = 0; level < 5; level++) {
        numbers[level] = get_account_setting(account, str(supervisor_numbers[level]));
        any = any || !numbers[level].trim(str(" ")).is_empty();
    }
    if (!any || !has_waiting_message(account)) {
        supervisor_callbacks.erase(account);
        return;
    }
    voicemail_callback& entry = supervisor_callbacks[account];
    if (entry.retries == 0) {
        do {
            entry.level++;
            if (entry.level > 4) {
                PBX_LOG_DOMAIN(fac_app, 4, domain, "Message for %s could not be delivered to any of the supervisors",
                               format_arg_str(name));
                supervisor_callbacks.erase(account);
                return;
            }
            entry.retries = count_or(account, supervisor_retries[entry.level], 1);
            entry.pause = count_or(account, supervisor_pauses[entry.level], 600);
        } while (numbers[entry.level].trim(str(" ")).is_empty());
    }
    std::set<str> level_numbers;
    for (const str& number : str_split(numbers[entry.level], ' '))
        if (!number.is_empty())
            level_numbers.insert(number);
    for (const str& number : level_numbers)
        call_for_voicemail(account, number, "Supervisor callback: Calling cell phone %s for voicemail. Hangup after %d seconds.");
    count_down(entry);
    arm(entry, entry.pause, check_supervisor_callback, account);
}
