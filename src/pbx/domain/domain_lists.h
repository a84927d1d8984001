#pragma once
// Overview documents of the administration pages: one domain's accounts and
// every domain with its counts, as JSON texts. They only read the tables;
// control half, ctrl_run_mutex held.
#include "core/str.h"

// {"action":"domain-list","accounts":[...],"change":...}: the domain's
// accounts in row order, only those of the type when the filter is not
// empty. The filters "extensions" and "srvflags" add their status keys.
// Account objects are separated by ",\r\n".
str write_domain_list_json(int domain, const str& type_filter);

// [{"id":..,"name":..,"alias":[..],"country":..,"extensions":..,
// "accounts":..,"registrations":..},...]: every domain in row order,
// separated by a bare comma. Subscriptions are not registrations.
str write_domains_json();
