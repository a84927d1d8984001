// Dialog records and the dialog-info document (RFC 4235).
#include "pbx/presence/dialog_info.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar_contacts.h"
#include "sip/name_addr.h"

bool dialog_info::operator==(const dialog_info& other) const
{
    return id == other.id && cid == other.cid && dir == other.dir && state == other.state &&
           rendering == other.rendering && resume == other.resume && remote == other.remote &&
           local == other.local;
}

const char* dialog_state_word(int32_t state)
{
    switch (state) {
    case dialog_trying:
        return "trying";
    case dialog_early:
        return "early";
    case dialog_confirmed:
        return "confirmed";
    default:
        return "terminated";
    }
}

bool dialog_lists_equal(const dialog_list& a, const dialog_list& b)
{
    return a.dialogs == b.dialogs;
}

namespace {

// The dialogs of stored that fresh no longer has, as terminated. A vanished
// dialog is reported as terminated in exactly one document: one that is
// terminated already is not carried again.
std::vector<dialog_info> vanished_dialogs(const dialog_list& stored, const dialog_list& fresh)
{
    std::vector<dialog_info> gone;
    for (const dialog_info& old : stored.dialogs) {
        if (old.state == dialog_terminated)
            continue;
        bool present = false;
        for (const dialog_info& now : fresh.dialogs)
            if (now.id == old.id) {
                present = true;
                break;
            }
        if (!present) {
            gone.push_back(old);
            gone.back().state = dialog_terminated;
        }
    }
    return gone;
}

}  // namespace

void merge_dialog_lists(dialog_list& stored, const dialog_list& fresh)
{
    std::vector<dialog_info> gone = vanished_dialogs(stored, fresh);
    stored.dialogs = fresh.dialogs;
    for (dialog_info& d : gone)
        stored.dialogs.push_back(std::move(d));
    stored.body = str();
}

void merge_dialog_lists(dialog_list& stored, dialog_list&& fresh)
{
    std::vector<dialog_info> gone = vanished_dialogs(stored, fresh);
    stored.dialogs = std::move(fresh.dialogs);
    for (dialog_info& d : gone)
        stored.dialogs.push_back(std::move(d));
    stored.body = str();
}

str format_dialog_identity(const str& name, const str& display, const str& identity, const str& target,
                           bool rendering)
{
    if (identity.is_empty() && display.is_empty())
        return str();
    // RFC 4235 names the attribute "display-name" (its schema has no
    // "display"); a validating watcher would refuse the whole document.
    const str display_attribute =
        display.is_empty() ? str() : format(" display-name=\"%m\"", format_arg_str(display));
    str target_part;
    if (!rendering)
        target_part = format("<target uri=\"%m\"><param pname=\"+sip.rendering\" pval=\"no\"/></target>",
                             format_arg_str(identity));
    else if (!target.is_empty())
        target_part = format("<target uri=\"%m\"/>", format_arg_str(target));
    return format("<%s><identity%s>%m</identity>%s</%s>", format_arg_str(name), format_arg_str(display_attribute),
                  format_arg_str(identity), format_arg_str(target_part), format_arg_str(name));
}

static str optional_attribute(const char* pattern, const str& value)
{
    return value.is_empty() ? str() : format(pattern, format_arg_str(value));
}

static str dialog_element(const dialog_info& d)
{
    const bool terminated = d.state == dialog_terminated;
    str body = format("    <state>%s</state>\r\n", format_arg_cstr(dialog_state_word(d.state)));
    const str local = format_dialog_identity(str("local"), d.local.display, d.local.identity,
                                             terminated ? str() : d.local.target, terminated ? true : d.rendering);
    const str remote = format_dialog_identity(str("remote"), d.remote.display, d.remote.identity,
                                              terminated ? str() : d.remote.target, true);
    if (!local.is_empty())
        body.append(format("    %s\r\n", format_arg_str(local)));
    if (!remote.is_empty())
        body.append(format("    %s\r\n", format_arg_str(remote)));
    return format("  <dialog id=\"%m\"%s%s%s%s>\r\n%s  </dialog>\r\n", format_arg_str(d.id),
                  format_arg_str(optional_attribute(" call-id=\"%m\"", d.cid)),
                  format_arg_str(optional_attribute(" local-tag=\"%m\"", d.local.tag)),
                  format_arg_str(optional_attribute(" remote-tag=\"%m\"", d.remote.tag)),
                  format_arg_str(optional_attribute(" direction=\"%m\"", d.dir)), format_arg_str(body));
}

str build_dialog_info_document(dialog_list& list, const str& entity)
{
    if (list.body.is_empty()) {
        str body;
        for (size_t i = 0; i < list.dialogs.size(); i++) {
            if (i > 0)
                body.append(" ");
            body.append(dialog_element(list.dialogs[i]));
        }
        list.body = body;
    }
    return format("<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                  "version=\"%d\" state=\"full\" entity=\"%m\">\r\n%s</dialog-info>\r\n",
                  format_arg_int64(int64_t(list.version)), format_arg_str(entity), format_arg_str(list.body));
}

void send_dialog_notify(int account, int registration, dialog_list& list, const str& entity)
{
    const int subscriber = tbl_registrations.get(registration, col::registrations::fuser).to_int();
    bool changed = false;
    for (dialog_info& d : list.dialogs) {
        if (d.state != dialog_early || can_pickup_account(d.user, subscriber))
            continue;
        // Without the pickup right a watcher never sees a ringing call or
        // a URI that would take it.
        d.state = dialog_confirmed;
        d.local.target = str();
        d.remote.target = str();
        changed = true;
    }
    if (changed)
        list.body = str();
    const str document = build_dialog_info_document(list, entity);
    notify_event_subscribers(account, registration, str("dialog"), str("application/dialog-info+xml"), document);
}

void reduce_to_ringing_dialog(int registration, dialog_list& list)
{
    if (list.dialogs.size() < 2)
        return;
    if (tbl_registrations.get(registration, col::registrations::user_agent).left(4) != "fenk")
        return;
    for (const dialog_info& d : list.dialogs)
        if (d.state == dialog_early) {
            const dialog_info ringing = d;
            list.clear();
            list.dialogs.push_back(ringing);
            return;
        }
}

str subscription_entity(int registration)
{
    const name_addr to(tbl_registrations.get(registration, col::registrations::to));
    return to.get_uri().to_text();
}
