#include "pbx/domain/domain_log_settings.h"

#include "core/log.h"
#include "server/srv_bridge.h"
#include "sip/sip_sending.h"

namespace {

// The largest number of records a domain's log may keep.
constexpr int max_domain_log_length = 500;

struct facility_name {
    const char* name;
    int facility;
};

// PACKETS, ACME, DNS, BILL, SCRIPT, CSTA and CRM have no item: a domain
// keeps their level as it is.
constexpr facility_name facility_names[] = {
    {"general", fac_general}, {"sip", fac_sip},         {"media", fac_media},   {"app", fac_app},
    {"email", fac_email},     {"webserver", fac_webserver}, {"register", fac_register},
    {"snmp", fac_snmp},       {"trunk", fac_trunk},     {"soap", fac_soap},     {"tftp", fac_prov},
    {"webclient", fac_webclient}, {"pstn", fac_pstn},   {"tls", fac_tls},       {"ldap", fac_ldap},
    {"config", fac_config},
};

}  // namespace

int domain_log_facility(const str& name)
{
    for (const facility_name& f : facility_names)
        if (name.equals(f.name))
            return f.facility;
    return -1;
}

void set_domain_log_settings(int domain, const str& text, bool at_startup)
{
    // The duration of a domain's log restarts from now on every start-up
    // anyway, so the start-up flag changes nothing here yet.
    (void)at_startup;
    const str blanks(" \t");
    for (int i = 0;; i++) {
        const str item = text.word(i, blanks);
        if (item.is_empty())
            break;
        str name = item;
        str value;
        const int equals = item.find_char('=');
        if (equals >= 0) {
            name = item.substr(0, equals);
            value = item.substr_from(equals).trim_left_char('=');
        }
        if (name.equals("length")) {
            int length = value.to_int();
            if (length > max_domain_log_length)
                length = max_domain_log_length;
            set_domain_log_length(domain, length);
            continue;
        }
        if (name.equals("duration")) {
            set_domain_log_duration(domain, value);
            continue;
        }
        const int facility = domain_log_facility(name);
        if (facility >= 0)
            set_domain_log_level(domain, facility, value);
        // Anything else is a filter key or unknown: the server half reads
        // the filter keys from the whole text.
    }
    drop_domain_sip_filter(domain);
    set_sip_filter(domain, text);
}
