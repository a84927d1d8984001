#include "services/instant_messages.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/registrar/registrar_contacts.h"
#include "server/message_commands.h"

std::list<instant_message> instant_messages_in_flight;
std::list<instant_message> instant_messages_waiting;

namespace {

const str& message_method()
{
    static const str method("MESSAGE");
    return method;
}

// Entries whose answer never came stop counting once they are old; only
// the front is looked at, as the list is in order of creation but for the
// waiting messages that moved in later with their old time.
void drop_expired(time_ns now)
{
    while (!instant_messages_in_flight.empty() &&
           ns_diff(now, instant_messages_in_flight.front().created) > ms_to_ns(int32_t(instant_message_expiry_ms)))
        instant_messages_in_flight.pop_front();
}

void send(const instant_message& m)
{
    send_message_request(m.destinations, message_method(), m.from, m.to, m.call_id, m.content_type, m.body,
                         m.headers);
}

}  // namespace

int send_instant_message(int sender, int recipient, const str& body, const str& content_type, const str& subject)
{
    instant_message m;
    m.sender = sender;
    m.recipient = recipient;
    m.created = monotonic_now();
    m.from = get_account_name_addr(sender);
    m.to = get_account_name_addr(recipient);
    m.call_id = random_id(8) + str("@pbx");
    m.body = body;
    m.content_type = content_type;
    if (!subject.is_empty())
        m.headers[str("Subject")] = subject;

    contact_lists contacts;
    get_account_contacts(recipient, contacts);
    int count = 0;
    for (int row : contacts.registrations) {
        m.destinations.insert(tbl_registrations.get(row, col::registrations::callid));
        count++;
    }

    drop_expired(m.created);
    PBX_LOG_DOMAIN(fac_sip, 8, get_account_domain(sender), "Sending IM from %s to %s (%d destinations)",
                   format_arg_str(m.from), format_arg_str(m.to), format_arg_size(m.destinations.size()));
    if (instant_messages_in_flight.size() < instant_messages_in_flight_limit) {
        instant_messages_in_flight.push_back(std::move(m));
        send(instant_messages_in_flight.back());
    } else if (instant_messages_waiting.size() < instant_messages_waiting_limit) {
        instant_messages_waiting.push_back(std::move(m));
    } else {
        PBX_LOG_DOMAIN(fac_sip, 4, get_account_domain(sender), "IM from %s to %s dropped: %d messages waiting",
                       format_arg_str(m.from), format_arg_str(m.to), format_arg_size(instant_messages_waiting.size()));
        return 0;
    }
    return count;
}

void on_instant_message_response(const str& call_id)
{
    for (auto it = instant_messages_in_flight.begin(); it != instant_messages_in_flight.end(); ++it) {
        if (it->call_id.equals(call_id)) {
            instant_messages_in_flight.erase(it);
            break;
        }
    }
    drop_expired(monotonic_now());
    if (instant_messages_waiting.empty() || instant_messages_in_flight.size() >= instant_messages_in_flight_limit)
        return;
    // One answer frees at most one place; the message keeps its creation
    // time, so one that waited long expires at the next send or answer.
    instant_messages_in_flight.splice(instant_messages_in_flight.end(), instant_messages_waiting,
                                      instant_messages_waiting.begin());
    send(instant_messages_in_flight.back());
}

str instant_message_counters()
{
    return format("{\"sent_messages\":%d,\"waiting_messages\":%d}", format_arg_size(instant_messages_in_flight.size()),
                  format_arg_size(instant_messages_waiting.size()));
}
