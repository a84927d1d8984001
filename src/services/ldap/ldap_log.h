#pragma once
// Log lines of the directory server: facility LDAP, to the global log and
// to the log of the connection's bound domain.
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

#define LDAP_LOG(connection, level, ...) PBX_LOG_DOMAIN(fac_ldap, (level), (connection).domain_id, __VA_ARGS__)

// The same with an extra text below the line.
void ldap_log_extra(int domain, int level, const str& text, const str& extra);
