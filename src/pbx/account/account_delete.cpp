#include "pbx/account/account_delete.h"

#include <map>
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/domain/change_log.h"
#include "pbx/conference/conferences.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/account/permissions.h"
#include "pbx/presence/presence_states.h"
#include "server/media_file_commands.h"
#include "system/audio_languages.h"
#include "pbx/provisioning/pnp_history.h"
#include "net/connection/web_sessions.h"

void delete_confined_media_file(int domain, const str& name)
{
    if (name.is_empty())
        return;
    // Cells come from row files and uploads: a name that leaves the working
    // directory would let a stored value delete any file of the machine.
    if (!path_is_confined(name)) {
        PBX_LOG_DOMAIN(fac_general, 2, domain, "Delete file: name %s refused: the name leaves the working directory",
                       format_arg_str(name));
        return;
    }
    delete_media_file(domain, name, false);
}

void delete_moh_source_file(int domain, const str& file, bool by_system)
{
    if (file.is_empty())
        return;
    const str path = moh_file_path(file);
    if (!by_system && path.left(13) != "audio_upload/") {
        PBX_LOG_DOMAIN(fac_general, 4, domain,
                       "Music on hold file %s is left in place: a domain removes its uploads only",
                       format_arg_str(path));
        return;
    }
    delete_confined_media_file(domain, path);
}

namespace {

str id_text(int row)
{
    return str(row, 0);
}

// The primary alias's name, "@" and that alias's domain name.
str account_address(int account)
{
    const int alias = tbl_users.get(account, col::users::alias).to_int();
    const int domain = tbl_user_alias.get(alias, col::user_alias::domain).to_int();
    str address = get_account_name(account);
    address.append_char('@');
    address.append(get_domain_name(domain));
    return address;
}

// An account's row in its per-type table is its "users" "id" cell.
int type_row(int account)
{
    return tbl_users.get(account, col::users::id).to_int();
}

void delete_extension_prompts(int account, int domain)
{
    delete_confined_media_file(domain, prompt_name_path(account));
    // The greeting keys are words of a cell; each path is checked again.
    const str keys = tbl_extensions.get(type_row(account), col::extensions::personal_greetings);
    for (int i = 0;; i++) {
        const str key = keys.word(i, str(" \t"));
        if (key.is_empty())
            break;
        delete_confined_media_file(domain, prompt_personal_path(account, key));
    }
}

void delete_messages_and_files(int account)
{
    for (int message : tbl_messages.find_all(col::messages::user, id_text(account)))
        delete_message(message);
}

void delete_type_row_with_files(int row, int domain, table& type_table, const str* const* columns, int count)
{
    for (int i = 0; i < count; i++)
        delete_confined_media_file(domain, type_table.get(row, *columns[i]));
    type_table.delete_row(row);
}

void delete_type_data(int account, int domain, const str& type)
{
    const str a = id_text(account);
    // Row 0 is no row: every table operation below then does nothing.
    const int row = type_row(account);
    if (type == "extensions") {
        // Its wake-up call goes with it.
        set_account_setting(account, col::extensions::wakeup, str());
        set_account_macs(account, domain, std::set<str>());
        remove_email_addresses(account, tbl_extensions.get(row, col::extensions::email_address));
        delete_extension_prompts(account, domain);
        for (int history : tbl_chist.find_all(col::chist::u, a)) {
            tbl_chat.delete_where(col::chat::r, id_text(history));
            tbl_chist.delete_row(history);
        }
        tbl_extensions.delete_row(row);
    } else if (type == "callingcards") {
        tbl_callingcards.delete_row(row);
    } else if (type == "hunts") {
        tbl_hunts.delete_row(row);
    } else if (type == "srvflags") {
        tbl_srvflags.delete_row(row);
    } else if (type == "alerts") {
        tbl_alerts.delete_row(row);
    } else if (type == "orbits") {
        tbl_orbits.delete_row(row);
    } else if (type == "attendants") {
        namespace c = col::attendants;
        static const str* const files[] = {&c::wavfile, &c::wf1, &c::wf2, &c::wf3, &c::wf4, &c::wf5};
        delete_type_row_with_files(row, domain, tbl_attendants, files, 6);
    } else if (type == "hoots") {
        namespace c = col::hoots;
        static const str* const files[] = {&c::wavfile};
        const bool recorded = tbl_hoots.get(row, c::record) == "static";
        delete_type_row_with_files(row, domain, tbl_hoots, files, recorded ? 1 : 0);
    } else if (type == "ivrnodes") {
        static const str* const files[] = {&col::ivrnodes::wavfile};
        delete_type_row_with_files(row, domain, tbl_ivrnodes, files, 1);
    } else if (type == "acds") {
        namespace c = col::acds;
        static const str* const files[] = {&c::wavfile0, &c::wavfile1, &c::wavfile2, &c::wavfile3, &c::wavfile4,
                                           &c::wavfile5, &c::wavfile6, &c::wavfile7, &c::wavfile8, &c::wavfile9};
        delete_type_row_with_files(row, domain, tbl_acds, files, 10);
    } else if (type == "conferences") {
        for (int schedule : tbl_schedules.find_all(col::schedules::id, a))
            delete_conference_schedule(schedule);
        tbl_conferences.delete_row(row);
    } else {
        // "colines" rows are CO lines of trunks, not accounts: an account
        // that claims that type (a damaged row) must not take a line with it.
        PBX_LOG_DOMAIN(fac_config, 5, domain, "Deleting user %d of type %s: no type row to delete",
                       format_arg_int(account), format_arg_str(type));
    }
}

}  // namespace

void delete_user(int account)
{
    // Rows that hold "0" belong to no account (or to the whole domain): the
    // cascade must not take them for an account's.
    if (account <= 0)
        return;
    const int domain = get_account_domain(account);
    const str a = id_text(account);

    end_registrations_where(col::registrations::tuser, a, account);
    end_registrations_where(col::registrations::fuser, a, account);

    tbl_login.delete_where(col::login::e, a);
    tbl_adrbook.delete_where(col::adrbook::user, a);
    const bool extension = is_extension(account);
    // Its own view, and every view of the domain that lists it.
    if (extension) {
        invalidate_adrbook_cache(account);
        invalidate_domain_adrbook_cache(domain);
    }
    tbl_webpages.delete_where(col::webpages::user, a);

    hooks::revoke_account_location(domain, account);

    tbl_extlog.delete_where(col::extlog::u, a);
    tbl_images.delete_where(col::images::user, a);
    tbl_apptokens.delete_where(col::apptokens::user, a);

    for (int group : tbl_groups.find_all(col::groups::owner, a))
        delete_group(group);
    tbl_group_members.delete_where(col::group_members::user, a);
    tbl_group_access.delete_where(col::group_access::user, a);

    delete_type_data(account, domain, tbl_users.get(account, col::users::type));

    delete_messages_and_files(account);

    pnp_history_clear(account);

    tbl_fcmregs.delete_where(col::fcmregs::user, a);
    tbl_users.delete_row(account);
    tbl_user_alias.delete_where(col::user_alias::user, a);

    forget_star_code_dialog_states(account);
    update_pickup_groups(domain, account);

    PBX_LOG_DOMAIN(fac_config, 1, domain, "Deleted user with id %d", format_arg_int(account));
}

void delete_user_alias(int alias)
{
    namespace c = col::user_alias;
    const int account = tbl_user_alias.get(alias, c::user).to_int();
    const str primary = tbl_users.get(account, col::users::alias);
    PBX_LOG_DOMAIN(fac_config, 1, get_account_domain(account), "Deleting user with alias %s",
                   format_arg_str(account_address(account)));
    tbl_user_alias.delete_row(alias);

    if (account <= 0 || primary != id_text(alias))
        return;
    const int next = tbl_user_alias.find_all(c::user, id_text(account)).first_row();
    if (next <= 0) {
        delete_user(account);
        return;
    }
    tbl_users.set(account, col::users::alias, id_text(next), save::later);
    tbl_users.set(account, col::users::domain, tbl_user_alias.get(next, c::domain), save::now);
}

void delete_account_aliases(int account)
{
    if (account <= 0)
        return;
    const str a = id_text(account);
    const resultset aliases = tbl_user_alias.find_all(col::user_alias::user, a);
    for (int alias : aliases)
        delete_user_alias(alias);
    // An account whose primary cell named none of its aliases outlives them
    // all; without an alias nobody could reach or delete it any more.
    if (account > 0 && tbl_users.row_exists(account) && tbl_user_alias.find_all(col::user_alias::user, a).is_empty())
        delete_user(account);
}

// A write to a missing "users" row would create a stray account row.
void disable_user(int account)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return;
    PBX_LOG_DOMAIN(fac_general, 1, get_account_domain(account),
                   "Disable user initiated from the web interface on user id %d", format_arg_int(account));
    tbl_users.set(account, col::users::disabled, str("true"), save::now);
    if (is_extension(account)) {
        end_registrations_where(col::registrations::tuser, id_text(account), account);
        end_registrations_where(col::registrations::fuser, id_text(account), account);
    }
}

void enable_user(int account)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return;
    PBX_LOG_DOMAIN(fac_general, 1, get_account_domain(account),
                   "Enable user initiated from the web interface on user id %d", format_arg_int(account));
    tbl_users.set(account, col::users::disabled, str("false"), save::now);
}

void delete_dial_plan(int plan)
{
    tbl_dial_plan_entry.delete_where(col::dial_plan_entry::id, id_text(plan));
    tbl_dial_plan.delete_row(plan);
}

void delete_dial_plan_entry(int entry)
{
    tbl_dial_plan_entry.delete_row(entry);
}

namespace {

enum class blank_kind { reset, cleanup };

void blank_extension(int account, const web_session* session, bool keep, blank_kind kind)
{
    namespace c = col::extensions;
    // Blanking writes every cell, which would make an extension row for an
    // account of another type (or none).
    if (!is_extension(account))
        return;
    const int row = type_row(account);
    if (!tbl_extensions.row_exists(row))
        return;
    const int domain = get_account_domain(account);
    const str a = id_text(account);

    const str* const kept_columns[] = {
        &c::password, &c::web_pass, kind == blank_kind::cleanup ? &c::ldap_pass : nullptr,
        &c::mb_pin,   &c::euse,     kind == blank_kind::reset ? &c::max_regs : nullptr,
    };
    str kept[6];
    for (int i = 0; i < 6; i++)
        if (kept_columns[i] != nullptr)
            kept[i] = get_account_setting(account, *kept_columns[i]);

    delete_extension_prompts(account, domain);
    delete_messages_and_files(account);
    if (kind == blank_kind::reset)
        tbl_cdre.delete_where(col::cdre::u, a);
    tbl_adrbook.delete_where(col::adrbook::user, a);
    invalidate_adrbook_cache(account);

    if (kind == blank_kind::cleanup) {
        resultset phones;
        get_account_macs(account, phones);
        for (int phone : phones) {
            tbl_macs.set(phone, col::macs::buttons, str(), save::later);
            tbl_macs.set(phone, col::macs::templ, str(), save::now);
            set_phone_buttons(phone, str(), 0);
        }
    }

    // The wake-up time goes through the one write path, so that its call
    // leaves the wake-up list with it: the room's next guest is not called
    // at the former guest's hour. Do-not-disturb goes off through its one
    // switch, so that the hotel system, the action URLs, the lamps and the
    // phones learn that the room may be called again.
    set_account_setting(account, col::extensions::wakeup, str());
    if (tbl_extensions.get(row, col::extensions::dnd) == "true")
        set_dnd_on_off(account, str("false"));
    // Forwarding goes off the same way: the phones, the code lamps and the
    // CSTA monitors would go on showing the former guest's forwarding.
    for (const str* column : {&c::cfa, &c::cfb, &c::cfn})
        if (!tbl_extensions.get(row, *column).is_empty())
            set_account_setting(account, *column, str());
    // The messages are gone: a lit message lamp goes out with them, or the
    // room's next guest sees the former guest's messages waiting.
    const bool lamp_lit = tbl_extensions.get(row, col::extensions::vm_indicator).field(0, '/').to_int() != 0;
    // The other extensions' address books find this one by its names: with
    // the names gone, a search for the former guest must not find the room.
    const bool named = !tbl_extensions.get(row, c::first_name).is_empty() ||
                       !tbl_extensions.get(row, c::display_name).is_empty();
    // The address goes with the row: the former user's address must find
    // (and log in to) the extension no more. So do the cell phones: a call
    // from the former user's mobile must not be taken as the extension's.
    remove_email_addresses(account, tbl_extensions.get(row, c::email_address));
    tbl_cells.delete_where(col::cells::user, a);
    tbl_extensions.clear_row(row);
    if (named)
        invalidate_domain_adrbook_cache(domain);

    // Written back through the one write path, so that the password
    // histories start again with the kept passwords and the phones get the
    // kept credentials.
    if (keep)
        for (int i = 0; i < 6; i++)
            if (kept_columns[i] != nullptr && !kept[i].is_empty())
                set_account_setting(account, *kept_columns[i], kept[i]);

    if (lamp_lit)
        publish_mwi(account, 0);

    const std::map<str, str> no_session;
    log_account_change(account, session != nullptr ? session->values : no_session,
                       str(kind == blank_kind::reset ? "Reset extension" : "Cleanup extension"));
}

}  // namespace

void reset_extension(int account, const web_session* session, bool keep)
{
    blank_extension(account, session, keep, blank_kind::reset);
}

void cleanup_extension(int account, const web_session* session, bool keep)
{
    blank_extension(account, session, keep, blank_kind::cleanup);
}

void delete_account_messages(int account)
{
    delete_messages_and_files(account);
    update_mwi_state(account);
}

void delete_account_recordings(int account)
{
    delete_extension_prompts(account, get_account_domain(account));
    delete_account_messages(account);
}
