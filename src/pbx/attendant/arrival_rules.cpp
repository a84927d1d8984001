// What an auto attendant decides before its greeting: redirections by
// caller, address book or night service, and the caller's language; and
// the attendant's recording files.
#include "pbx/attendant/arrival_rules.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/srvflag/service_flags.h"
#include "net/sip/name_addr.h"

#define HANDLER_LOG(level, ...) \
    PBX_LOG_DOMAIN(fac_app, (level), domain, "%s", format_arg_str(log_text(format(__VA_ARGS__))))

bool has_voice_mailbox(int account)
{
    if (!is_extension(account))
        return false;
    const str& enabled = account_setting_view(account, col::extensions::mb_enable);
    return enabled != "false" && enabled != "fax";
}

bool is_canon_enabled(int domain) { return tbl_domains.get(domain, col::domains::canon) != "false"; }

str get_call_caller_number(int call, int domain)
{
    const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    const str user = from.get_uri().get_user_or_number();
    if (user.is_empty())
        return str();
    return to_global_number(domain, user);
}

bool call_handler::check_attendant_redirects()
{
    const str_vector conditions = str_split(tbl_attendants.get(attendant, col::attendants::flag), ' ');
    const str_vector destinations = str_split(tbl_attendants.get(attendant, col::attendants::night), ' ');
    for (size_t i = 0; i < conditions.size() && i < destinations.size(); i++) {
        const str condition = conditions[i].to_lower();
        const str destination = normalize_dialed_number(domain, destinations[i]);
        if (condition.is_empty() || destination.is_empty())
            continue;
        bool redirect_now = false;
        if (condition == "#t") {
            HANDLER_LOG(7, "Redirect all calls to %s", format_arg_str(destination));
            redirect_now = true;
        } else if (condition.left(2) == "#a" || condition.left(2) == "#o") {
            const str category = url_decode_form(condition.substr_from(2));
            const int entry = find_adrbook_entry(domain, 0, get_call_caller_number(call, domain));
            bool holds = condition.left(2) == "#a" ? entry > 0 : entry == 0;
            if (holds && !category.is_empty())
                holds = tbl_adrbook.get(entry, col::adrbook::category).to_lower() == category;
            if (holds) {
                HANDLER_LOG(7, "Redirect call because it is in the address book to %s", format_arg_str(destination));
                redirect_now = true;
            }
        } else {
            // "#n" asks for the flag to be off; a bare name for it to be on.
            const bool inverted = condition.left(2) == "#n";
            const str name = inverted ? conditions[i].substr_from(2) : conditions[i];
            const int flag = find_account(domain, name);
            if (!is_srvflag(flag)) {
                HANDLER_LOG(3, "Account %s is not a Service Flag", format_arg_str(condition));
                continue;
            }
            if ((service_flag_state(flag) == "true") != inverted) {
                HANDLER_LOG(7, "Goto night service %s", format_arg_str(destination));
                redirect_now = true;
            }
        }
        if (!redirect_now)
            continue;
        const str target = normalize_dialed_number(domain, destinations[i]);
        const int handed_over = call;
        call = 0;
        dial_number(user, get_account_dial_plan(user), handed_over, target);
        return true;
    }
    return false;
}

void call_handler::set_first_language()
{
    const str language = tbl_attendants.get(attendant, col::attendants::first_lang);
    if (language.is_empty())
        return;
    HANDLER_LOG(7, "Set language to first language %s", format_arg_str(language));
    tbl_cobjs.set(call, col::cobjs::lang, language, save::now_and_notify);
}

str get_adrbook_type(int account, const str& number)
{
    const int entry = find_adrbook_entry(get_account_domain(account), account, number);
    return entry > 0 ? tbl_adrbook.get(entry, col::adrbook::type) : str();
}

str attendant_recording_path(int account) { return format("recordings/att%d.wav", format_arg_int(account)); }

str attendant_slot_recording_path(int account, const str& slot)
{
    return format("recordings/att%s_%d.wav", format_arg_str(slot), format_arg_int(account));
}

str attendant_recording_file(int account, const str& field)
{
    if (field == "wavfile")
        return attendant_recording_path(account);
    if (field.left(2) == "wf") {
        const str slot = field.substr_from(2);
        if (!slot.is_empty() && slot.length() <= 9 && slot.is_digits())
            return attendant_slot_recording_path(account, str(slot.to_int(), 0));
    }
    return str();
}
