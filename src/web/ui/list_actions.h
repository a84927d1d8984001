#pragma once
// The ticked items of the list pages other than accounts: trunks enabled or
// disabled, address-book entries white- or black-listed, dial plans,
// domains, voicemail messages and outbound entries deleted, outbound
// entries reset. Every item must belong to the request's domain or the
// session's own account; others are skipped silently. Items are named by a
// list field of decimal ids ("trunk", "adrbook", "domains", "delete") or by
// check-box fields "<prefix>_<id>".
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

void run_list_action(int domain, const str& list, const str& action, const std::map<str, str>& fields);
void enable_selected_trunks(int domain, const std::map<str, str>& fields);
void disable_selected_trunks(int domain, const std::map<str, str>& fields);
void set_selected_adrbook_type(const std::map<str, str>& fields, const str& domain, const str& type);
// The same for the entries of the account's own book only.
void set_selected_account_adrbook_type(const std::map<str, str>& fields, const str& domain, int account,
                                       const str& type);
void delete_selected_dial_plans(const std::map<str, str>& fields, const str& domain);
void delete_selected_domains(const std::map<str, str>& fields);
void delete_voicemail_messages(const std::map<str, str>& fields, const str& domain, int account);
void delete_selected_outbounds(const std::map<str, str>& fields, const str& domain, int account);
void reset_selected_outbounds(const std::map<str, str>& fields, const str& domain, int account);
// Stops the paging call that plays the account's own message (domain: not
// used); the message is deleted when that call ends.
void stop_paging_message(const str& domain, int account, int message);
