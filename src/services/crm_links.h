#pragma once
// The CRM links of the accounts: one link per "<domain>:<account>" key,
// made on first use and kept, that logs in to the account's CRM and records
// its calls there.
//
// Placeholder until the CRM clients exist (SEAMS.md): the links are kept
// by key, but crm_login only records its call; no HTTP request leaves.
// Control half, ctrl_run_mutex held.
#include <map>
#include <vector>

#include "core/str.h"

struct crm_object {
    str key;
};

// The link of the key, made when there is none.
crm_object& get_crm_link(const str& key);
// Logs the link in when needed and records the call.
void crm_login(crm_object& link, const str& domain, const str& account, const str& user, const str& password,
               const str& address, const str& number, const str& text, const str& direction,
               const str& talk_seconds, const str& cmc, bool final, const str& crm_type);

struct crm_login_call {
    str key, domain, account, user, address, number, direction, talk_seconds, cmc, crm_type;
    bool final = false;
};
struct crm_links_record {
    std::map<str, crm_object> links;
    std::vector<crm_login_call> logins;
};
extern crm_links_record crm_links_seam;
