// Deleting a domain and its aliases (declared in pbx/account/account_delete.h).
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/account/deferred_delete.h"
#include "pbx/account/permissions.h"
#include "pbx/outside/pms_links.h"
#include "core/hooks.h"
#include "server/domain_replication.h"
#include "server/srv_trunks.h"
#include "pbx/provisioning/pnp_history.h"

namespace {

// Aliases of the domain's accounts, the accounts with them, and the
// accounts of the domain that are left: those without any alias (never
// reachable again) go, one whose aliases all lie elsewhere follows its
// lowest alias into that alias's domain, as deleting its primary would.
void delete_domain_accounts(const str& d)
{
    namespace a = col::user_alias;
    for (int alias : tbl_user_alias.find_all(a::domain, d))
        if (tbl_user_alias.row_exists(alias))
            delete_user_alias(alias);
    for (int account : tbl_users.find_all(col::users::domain, d)) {
        const int next = tbl_user_alias.find_all(a::user, decimal_key(account)).first_row();
        if (next <= 0) {
            delete_user(account);
            continue;
        }
        tbl_users.set(account, col::users::alias, str(next, 0), save::later);
        tbl_users.set(account, col::users::domain, tbl_user_alias.get(next, a::domain), save::now);
    }
}

void delete_domain_trunks(const str& d)
{
    const resultset trunks = tbl_trunks.find_all(col::trunks::domain, d);
    for (int trunk : trunks)
        remove_srv_trunk(str(trunk, 0));
    for (int trunk : trunks)
        for (int alias : tbl_user_alias.find_all(col::user_alias::trunk, decimal_key(trunk)))
            if (tbl_user_alias.row_exists(alias))
                delete_user_alias(alias);
    // The trunk's CO lines belong to it alone.
    for (int trunk : trunks)
        tbl_colines.delete_where(col::colines::trunk, decimal_key(trunk));
    tbl_trunks.delete_where(col::trunks::domain, d);
}

void delete_domain_call_records(int domain, const str& d)
{
    for (int cdr : tbl_cdr.find_all(col::cdr::d, d))
        delete_confined_media_file(domain, tbl_cdr.get(cdr, col::cdr::p));
    tbl_cdr.delete_where(col::cdr::d, d);
    tbl_cdre.delete_where(col::cdre::d, d);
    tbl_cdrt.delete_where(col::cdrt::d, d);
    tbl_cdri.delete_where(col::cdri::d, d);
}

void delete_domain_recordings(const str& d)
{
    for (int rec : tbl_recs.find_all(col::recs::d, d)) {
        const str file = tbl_recs.get(rec, col::recs::f);
        const int owner = tbl_recs.get(rec, col::recs::d).to_int();
        PBX_LOG_DOMAIN(fac_general, 7, owner, "Deleting recording %s", format_arg_str(file));
        delete_confined_media_file(owner, file);
        tbl_recs.delete_row(rec);
    }
}

void delete_domain_audio(int domain, const str& d)
{
    namespace m = col::mohs;
    for (int moh : tbl_mohs.find_all(m::domain, d)) {
        if (tbl_mohs.get(moh, m::type) == "file")
            delete_moh_source_file(domain, tbl_mohs.get(moh, m::file), false);
        tbl_mohs.delete_row(moh);
    }
    for (int audio : tbl_audiofiles.find_all(col::audiofiles::domain, d)) {
        delete_confined_media_file(domain, tbl_audiofiles.get(audio, col::audiofiles::name));
        tbl_audiofiles.delete_row(audio);
    }
}

// Rows that name the domain but hang on nothing the steps above remove:
// groups without an owning account, phones no account holds any more,
// provisioning parameters, billing counters, push registrations, chat
// histories, files listed for later deletion and queued e-mails. Without
// this they would outlive the domain in their folders.
void delete_domain_leftovers(int domain, const str& d)
{
    for (int group : tbl_groups.find_all(col::groups::domain, d))
        delete_group(group);
    for (int phone : tbl_macs.find_all(col::macs::domain, d)) {
        update_user2mac(phone, tbl_macs.get(phone, col::macs::user), str());
        tbl_macs.delete_row(phone);
    }
    tbl_pnp_parms.delete_where(col::pnp_parms::domain, d);
    tbl_billdata.delete_where(col::billdata::domain, d);
    tbl_fcmregs.delete_where(col::fcmregs::domain, d);
    for (int history : tbl_chist.find_all(col::chist::d, d)) {
        tbl_chat.delete_where(col::chat::r, decimal_key(history));
        tbl_chist.delete_row(history);
    }
    wipe_domain_files(domain);
    // The queue's domain column has no index: each row is read.
    for (int mail : tbl_emails.all_rows())
        if (tbl_emails.get(mail, col::emails::domain) == d)
            tbl_emails.delete_row(mail);
}

}  // namespace

void delete_domain(int domain)
{
    // Domain 0 stands for "no domain" in the tables (global entries): no
    // cascade may run over it.
    if (domain <= 0)
        return;
    const str d(domain, 0);
    PBX_LOG_DOMAIN(fac_webserver, 2, domain, "Delete domain %s", format_arg_str(get_domain_name(domain)));

    std::vector<str> names;
    for (int alias : tbl_domain_alias.find_all(col::domain_alias::domain, d))
        names.push_back(tbl_domain_alias.get(alias, col::domain_alias::name).to_lower());
    hooks::acme_delete(names);

    delete_domain_accounts(d);

    for (int plan : tbl_dial_plan.find_all(col::dial_plan::domain, d))
        delete_dial_plan(plan);

    delete_domain_trunks(d);

    // Its accounts are gone by now: each phone is refused and starts over.
    end_registrations_where(col::registrations::domain, d, 0);

    tbl_adrbook.delete_where(col::adrbook::domain, d);
    invalidate_domain_adrbook_cache(domain);
    tbl_admins.delete_where(col::admins::domain, d);

    delete_domain_call_records(domain, d);

    tbl_syncedcontacts.delete_where(col::syncedcontacts::domain, d);
    tbl_locations.delete_where(col::locations::domain, d);
    tbl_billcdr.delete_where(col::billcdr::d, d);

    delete_domain_recordings(d);
    delete_domain_audio(domain, d);

    tbl_images.delete_where(col::images::domain, d);
    tbl_webpages.delete_where(col::webpages::domain, d);
    pnp_history_clear_domain(domain);
    tbl_btmpl.delete_where(col::btmpl::domain, d);

    delete_domain_leftovers(domain, d);

    // The hotel's PMS link goes with its tenant (while the name can still
    // be logged): nothing would ever drop it otherwise.
    if (pms_links.count(domain) > 0)
        pms_disconnect_domain(domain);

    log_delete_domain(domain);
    tbl_weblogin.delete_where(col::weblogin::domain, d);

    tbl_domains.delete_row(domain);
    tbl_domain_alias.delete_where(col::domain_alias::domain, d);

    replicate_domains();
}

void delete_domain_alias(int alias)
{
    namespace c = col::domain_alias;
    const int domain = tbl_domain_alias.get(alias, c::domain).to_int();
    const str name = tbl_domain_alias.get(alias, c::name);
    const str domain_name = tbl_domains.get(domain, col::domains::name);
    tbl_domain_alias.delete_row(alias);

    if (domain > 0 && name == domain_name) {
        const int next = tbl_domain_alias.find_all(c::domain, decimal_key(domain)).first_row();
        if (next > 0) {
            tbl_domains.set(domain, col::domains::name, tbl_domain_alias.get(next, c::name), save::now);
        } else {
            PBX_LOG_DOMAIN(fac_webserver, 2, domain, "Deleting last alias, removing all domain data");
            delete_domain(domain);
        }
    }
    replicate_domains();
}
