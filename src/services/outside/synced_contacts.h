#pragma once
// The contacts that the address-book synchronisation (CardDAV, ActiveSync)
// keeps for each user: the schema's table "syncedcontacts", held in memory
// only and never written to disk. Columns "domain", "user" (the account id:
// a row belongs to that account), "display_number" (the first number as the
// source wrote it), "number" and "number2" (the first two numbers that are
// no cell phone's, dialable), "mobile" (the first cell phone's), "first",
// "name" (the family name), "type" (the source: "carddav" or "activesync")
// and "agent" (the contact's id at its source, the key its changes come
// by). The LDAP directory and the user's "list_actsync" list read it.
//
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

class table;

table& synced_contacts();

// The most contacts one account keeps from one source; a further one is
// left out with a log line.
constexpr int synced_contacts_per_source = 10000;

struct synced_contact {
    str first, last;
    std::vector<str> numbers;   // as the source wrote them
    std::vector<str> mobiles;
};

// Replaces the contact of that key and source of the account (adds it when
// it is new). False when the account already holds its most contacts.
bool store_synced_contact(int domain, int account, const str& source, const str& key, const synced_contact& contact);
// Removes the contact of that key, or every contact of the source (key
// empty), of the account.
void remove_synced_contacts(int account, const str& source, const str& key);
// How many contacts of the source the account holds.
int count_synced_contacts(int account, const str& source);
