// Dialog records and the dialog-info document (RFC 4235).
#include "pbx/presence/dialog_info.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/str_hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/sip/name_addr.h"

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

bool dialog_list_matches(const dialog_list& list, const dialog_view& view)
{
    if (list.dialogs.size() != view.size())
        return false;
    for (size_t i = 0; i < view.size(); i++)
        if (!list.dialogs[i].same_build(*view[i]) && !(list.dialogs[i] == *view[i]))
            return false;
    return true;
}

namespace {

bool key_before(str_key a, str_key b)
{
    return a.compare(b) < 0;
}

// The ids of a view, asked whether they hold one: a short view, or a long
// one asked only a few times (a merge asks once per dialog that came, went
// or moved), is searched; a long one asked more often is sorted into one
// array, so that a merge of a busy account stays near linear without a
// node per id.
class id_lookup {
public:
    explicit id_lookup(const dialog_view& view) : view(view) {}
    bool holds(const str& id)
    {
        if (view.size() <= short_list || (ids.empty() && ++searches <= few_searches)) {
            for (const dialog_info* d : view)
                if (d->id == id)
                    return true;
            return false;
        }
        if (ids.empty()) {
            ids.reserve(view.size());
            for (const dialog_info* d : view)
                ids.emplace_back(d->id);
            std::sort(ids.begin(), ids.end(), key_before);
        }
        return std::binary_search(ids.begin(), ids.end(), str_key(id), key_before);
    }

private:
    static constexpr size_t short_list = 8;
    static constexpr int few_searches = 4;
    const dialog_view& view;
    int searches = 0;
    std::vector<str_key> ids;
};

bool same_dialog(const dialog_info& a, const dialog_info& b)
{
    return a.same_build(b) || (a == b && a.user == b.user);
}

// Copies of one build carry one id: most dialogs of a long list are, and
// their ids need no comparing.
bool same_id(const dialog_info& a, const dialog_info& b)
{
    return a.same_build(b) || a.id == b.id;
}

// The number of leading places where have and view hold the same ids.
size_t common_head(const std::vector<dialog_info>& have, const dialog_view& view)
{
    size_t head = 0;
    while (head < have.size() && head < view.size() && same_id(have[head], *view[head]))
        head++;
    return head;
}

// The same for trailing places, short of the first head places of either.
size_t common_tail(const std::vector<dialog_info>& have, const dialog_view& view, size_t head)
{
    size_t tail = 0;
    while (tail < have.size() - head && tail < view.size() - head &&
           same_id(have[have.size() - 1 - tail], *view[view.size() - 1 - tail]))
        tail++;
    return tail;
}

// Where the range differs only by one dialog that went from its one end to
// the other (a group's call sorted first while it has no start time, then
// by its start), that dialog is carried over and the others step by one
// place; false when the range differs otherwise. Each dialog moved costs a
// ring change per text, so the range is moved once rather than out and back.
bool move_one_dialog(std::vector<dialog_info>& have, const dialog_view& view, size_t from, size_t count)
{
    if (count < 2)
        return false;
    const size_t last = from + count - 1;
    bool later = same_id(have[from], *view[last]);
    for (size_t k = from; later && k < last; k++)
        later = same_id(have[k + 1], *view[k]);
    if (later) {
        dialog_info moved = std::move(have[from]);
        std::move(have.begin() + std::ptrdiff_t(from + 1), have.begin() + std::ptrdiff_t(last + 1),
                  have.begin() + std::ptrdiff_t(from));
        have[last] = std::move(moved);
        return true;
    }
    bool earlier = same_id(have[last], *view[from]);
    for (size_t k = from; earlier && k < last; k++)
        earlier = same_id(have[k], *view[k + 1]);
    if (!earlier)
        return false;
    dialog_info moved = std::move(have[last]);
    std::move_backward(have.begin() + std::ptrdiff_t(from), have.begin() + std::ptrdiff_t(last),
                       have.begin() + std::ptrdiff_t(last + 1));
    have[from] = std::move(moved);
    return true;
}

// Rebuilds have[from, from + old_count) as copies of view[from, from +
// new_count): each dialog the old range holds under the same id is moved
// over and only its changed fields are written later; the others are
// copied.
void rebuild_range(std::vector<dialog_info>& have, const dialog_view& view, size_t from, size_t old_count,
                   size_t new_count)
{
    // A dialog that came, or several in one place: nothing of the old list
    // to move over.
    if (old_count == 0) {
        // Most often one dialog came: copied into its place, without a
        // range to move it through.
        if (new_count == 1) {
            have.insert(have.begin() + std::ptrdiff_t(from), *view[from]);
            return;
        }
        std::vector<dialog_info> range;
        range.reserve(new_count);
        for (size_t k = from; k < from + new_count; k++)
            range.push_back(*view[k]);
        have.insert(have.begin() + std::ptrdiff_t(from), std::make_move_iterator(range.begin()),
                    std::make_move_iterator(range.end()));
        return;
    }
    if (new_count == 0) {
        have.erase(have.begin() + std::ptrdiff_t(from), have.begin() + std::ptrdiff_t(from + old_count));
        return;
    }
    if (old_count == new_count && move_one_dialog(have, view, from, new_count))
        return;
    // The old range's ids in order, each with its place; of equal ids the
    // first place is the one found, and a place is taken once.
    std::vector<std::pair<str_key, size_t>> old_at;
    old_at.reserve(old_count);
    for (size_t i = from; i < from + old_count; i++)
        old_at.emplace_back(str_key(have[i].id), i);
    const auto by_id = [](const std::pair<str_key, size_t>& a, const std::pair<str_key, size_t>& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    };
    std::sort(old_at.begin(), old_at.end(), by_id);
    std::vector<bool> taken(old_count, false);
    std::vector<dialog_info> range;
    range.reserve(new_count);
    for (size_t k = from; k < from + new_count; k++) {
        const str_key id(view[k]->id);
        const auto found = std::lower_bound(old_at.begin(), old_at.end(), std::make_pair(id, size_t(0)), by_id);
        if (found != old_at.end() && found->first.equals(id) && !taken[found->second - from]) {
            taken[found->second - from] = true;
            range.push_back(std::move(have[found->second]));
        } else {
            range.push_back(*view[k]);
        }
    }
    have.erase(have.begin() + std::ptrdiff_t(from), have.begin() + std::ptrdiff_t(from + old_count));
    have.insert(have.begin() + std::ptrdiff_t(from), std::make_move_iterator(range.begin()),
                std::make_move_iterator(range.end()));
}

}  // namespace

void merge_dialog_view(dialog_list& stored, const dialog_view& view)
{
    // Most changes touch one dialog: one that changed state, came or went.
    // The stored list is edited where it differs rather than copied whole,
    // since every copied field joins its block's ring.
    std::vector<dialog_info>& have = stored.dialogs;
    // Where the lists run alike at either end the ids are in the view.
    // Between, a cursor follows the view: a stored dialog at the cursor, or
    // one place past it (a dialog came before it), is in the view; only the
    // others are looked up. A dialog that came or moved to the front of a
    // long list thus costs no lookup of every dialog behind it.
    size_t head = common_head(have, view);
    size_t tail = common_tail(have, view, head);
    id_lookup fresh_ids(view);
    std::vector<dialog_info> gone;
    size_t kept = head;
    size_t at = head;
    for (size_t i = head; i < have.size(); i++) {
        bool in_step = i >= have.size() - tail;
        for (size_t step = 0; !in_step && step < 2 && at + step < view.size(); step++) {
            if (same_id(*view[at + step], have[i])) {
                in_step = true;
                at += step + 1;
            }
        }
        if (!in_step && !fresh_ids.holds(have[i].id)) {
            // A vanished dialog is reported as terminated in exactly one
            // document: one that is terminated already is not carried again.
            if (have[i].state != dialog_terminated) {
                gone.push_back(std::move(have[i]));
                gone.back().state = dialog_terminated;
                gone.back().made = 0;
            }
            continue;
        }
        if (kept != i)
            have[kept] = std::move(have[i]);
        kept++;
    }
    have.erase(have.begin() + std::ptrdiff_t(kept), have.end());
    // What is left holds only ids of the view: find where the order differs
    // and rebuild only that range.
    head = common_head(have, view);
    tail = common_tail(have, view, head);
    const size_t old_count = have.size() - head - tail;
    const size_t new_count = view.size() - head - tail;
    if (old_count != 0 || new_count != 0)
        rebuild_range(have, view, head, old_count, new_count);
    for (size_t i = 0; i < view.size(); i++)
        if (!same_dialog(have[i], *view[i]))
            have[i] = *view[i];
    for (dialog_info& d : gone)
        have.push_back(std::move(d));
    stored.body = str();
}

void merge_dialog_lists(dialog_list& stored, const dialog_list& fresh)
{
    dialog_view view;
    view.reserve(fresh.dialogs.size());
    for (const dialog_info& d : fresh.dialogs)
        view.push_back(&d);
    merge_dialog_view(stored, view);
}

void merge_dialog_lists(dialog_list& stored, dialog_list&& fresh)
{
    merge_dialog_lists(stored, static_cast<const dialog_list&>(fresh));
    fresh.clear();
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
        d.made = 0;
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
