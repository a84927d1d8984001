// Dialog-state calculation and call ownership; see dialog_states.h.
#include "pbx/presence/dialog_states.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/str_hash.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/web_presence.h"
#include "pbx/registrar/registrar.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/starcode/star_code_lamps.h"
#include "net/sip/name_addr.h"

std::unordered_map<int, dialog_list> dialog_states;

namespace {

// A From or To text of a call, parsed. Every change of one call rebuilds
// the whole list of its account (and of each member), so while calls last
// their texts are parsed again at each change of any of them; parsed once
// here instead. The last pickup target made from the text is kept beside
// it: a group's list asks for the same one each time.
struct parsed_name_addr {
    party_identity party;
    sip_uri uri;
    str target_user;
    str target;
};

// Keyed by the text itself, an entry stays right for as long as it is
// kept. Emptied when it reaches the limit, which bounds it well above the
// texts of the calls a busy system holds at once.
constexpr size_t parsed_name_addr_limit = 4096;
std::unordered_map<str, parsed_name_addr, str_hash> parsed_name_addrs;

parsed_name_addr& parse_name_addr_once(const str& text)
{
    const auto found = parsed_name_addrs.find(text);
    if (found != parsed_name_addrs.end())
        return found->second;
    if (parsed_name_addrs.size() >= parsed_name_addr_limit)
        parsed_name_addrs.clear();
    parsed_name_addr parsed;
    const name_addr address(text);
    parsed.uri = address.get_uri();
    if (!text.is_empty()) {
        parsed.party.display = address.get_display_name();
        parsed.party.identity = parsed.uri.to_text();
        parsed.party.tag = address.get_tag();
    }
    return parsed_name_addrs.emplace(text, std::move(parsed)).first->second;
}

}  // namespace

party_identity party_from_name_addr(const str& text)
{
    if (text.is_empty())
        return party_identity();
    return parse_name_addr_once(text).party;
}

str code_target(const str& name_addr_text, const str& code, const str& name)
{
    parsed_name_addr& parsed = parse_name_addr_once(name_addr_text);
    const str user = code + name;
    if (parsed.target.is_empty() || parsed.target_user != user) {
        sip_uri uri = parsed.uri;
        uri.set_user(user);
        parsed.target = uri.to_text();
        parsed.target_user = user;
    }
    return parsed.target;
}

namespace {

// A cell read in place. The lists below are rebuilt at every change of any
// call of their account, reading the same cells of every call again; a
// copy of each would join and leave its block's ring for nothing. The
// reference holds until the table next changes: the builders only read.
// The table's own inline read finds a schema column in a row of the first
// page without a call.
const str& cell(const table& t, int row, str_key column)
{
    return t.cell(row, column);
}

// Whether a cell reads as the word. The builders compare the state cells
// of every call of a list with several words at each build: most differ in
// length, which settles it without reading a byte.
template <size_t n>
bool is_text(const str& text, const char (&word)[n])
{
    static_assert(n > 1, "an empty word is is_empty()");
    return text.length() == int(n - 1) && std::memcmp(str_key(text).bytes(), word, n - 1) == 0;
}

// The "dir" words, made once: every dialog of every rebuilt list has one.
const str& direction_word(bool initiator)
{
    static const str initiator_word("initiator");
    static const str recipient_word("recipient");
    return initiator ? initiator_word : recipient_word;
}

// A setting of an extension read in place, as get_account_setting reads
// it: a column of the extensions table. Not for the capture setting,
// which that read expires.
const str& extension_setting(int extension, str_key column)
{
    return cell(tbl_extensions, cell(tbl_users, extension, col::users::id).to_int(), column);
}

}  // namespace

// A domain's code read in place: the builders only read the tables, so it
// holds while they run.
static const str& domain_code(int domain, const str& column)
{
    return cell(tbl_domains, domain, column);
}

// A call the account logs: its owner is the account and "nolog" is empty.
static bool is_logged_call(int call)
{
    return cell(tbl_cobjs, call, col::cobjs::nolog).is_empty();
}

static str call_id_of(int call)
{
    const int leg = cell(tbl_cobjs, call, col::cobjs::leg).to_int();
    return leg > 0 ? cell(tbl_legs, leg, col::legs::cid) : str();
}

static int lowest_owned_call(int account)
{
    const resultset calls = tbl_cobjs.find_all(col::cobjs::iu, decimal_key(account));
    for (int call : calls)
        return call;
    return 0;
}

// A dialog standing for the account itself (its display name and URI on
// both sides), as conferences, paging groups and service flags show.
static dialog_info self_dialog(int account, const str& id)
{
    dialog_info d;
    d.id = id;
    d.state = dialog_confirmed;
    d.local.display = format_display_name(account);
    d.local.identity = get_account_uri(account);
    d.remote.display = d.local.display;
    d.remote.identity = d.local.identity;
    return d;
}

// Whether the caller of the call asked to withhold its identity: the
// phones it rings see an anonymous caller, and so do their watchers.
static bool caller_withheld(int call)
{
    return is_text(cell(tbl_cobjs, call, col::cobjs::clip), "true");
}

// The caller as a watcher may see it: anonymous while it withholds its
// identity (the name and URI the rung phones are shown), its tag kept.
static void hide_withheld_caller(party_identity& party)
{
    party.display = str_constant<"Anonymous">();
    party.identity = str_constant<"sip:anonymous@anonymous.invalid">();
}

static dialog_info call_dialog(int call, const char* dir)
{
    dialog_info d;
    d.id = str(call, 0);
    d.cid = call_id_of(call);
    d.dir = str(dir);
    d.remote = party_from_name_addr(cell(tbl_cobjs, call, col::cobjs::from));
    d.local = party_from_name_addr(cell(tbl_cobjs, call, col::cobjs::to));
    if (caller_withheld(call))
        hide_withheld_caller(d.remote);
    return d;
}

namespace {

// The dialog of a call or leg as last built, with the cells it was built
// from. A list is rebuilt at every change of any of its account's calls,
// and most of them are the same as the last time: those are taken from
// here instead of being built again, and the list is a view of these
// entries (dialog_view). An entry is right while the cells read the same,
// whatever happened in between; pass marks the entries the last build
// used, the others go.
//
// Most rows of a long list are not even written between two builds: an
// entry keeps the stamps (table::row_stamp) of the two rows it was read
// from, and while both are the same the build takes it without reading a
// cell.
struct cached_dialog {
    int kind = 0;  // the builder's reading of the row's state, its own numbers per builder
    str from;
    str to;
    str leg;  // a queue's or hunt group's call: its "leg" cell; an extension's leg: its "ref" cell
    // The other row the dialog was read from, the number its leg or ref cell
    // reads as: a group's call's leg, an extension's leg's call.
    int linked_row = 0;
    str cid;
    uint64_t pass = 0;
    uint64_t row_stamp = 0;  // the stamps of the entry's own row and of linked_row when built
    uint64_t linked_stamp = 0;
    // A hunt group's call: its start time, the order of the list.
    str start;
    // An extension's leg: whether it counts as busy, and the group whose
    // blinking setting made it a pickup dialog or not (0 when none did):
    // that setting is no cell of the two rows.
    bool busy = false;
    int blink_owner = 0;
    // A group's call: whether its caller withheld its identity when built.
    bool withheld = false;
    // An extension's leg that gives no dialog (a caller's call, a leg
    // terminated or without a state): kept so that the rows are not read
    // again while they stay unwritten.
    bool skipped = false;
    dialog_info dialog;
};

// The entries of one account: by call for a queue or hunt group, by leg
// for an extension.
struct dialog_cache {
    str code;  // the domain's pickup code and the account's name the targets were made with
    str name;
    uint64_t pass = 0;
    std::unordered_map<int, cached_dialog> rows;
    // An extension's count of busy legs, read in the same walk: right while
    // the legs table has not changed since.
    int busy_legs = 0;
    uint64_t busy_generation = 0;
};

std::unordered_map<int, dialog_cache> group_dialog_cache;
std::unordered_map<int, dialog_cache> extension_dialog_cache;

// The number of the last dialog a cache entry was built with (dialog_info::made).
uint64_t last_made = 0;

// The account's cache, emptied when the targets would differ; pass is the
// number of this build.
dialog_cache& open_cache(std::unordered_map<int, dialog_cache>& caches, int account, const str& code,
                         const str& name, uint64_t& pass)
{
    dialog_cache& cache = caches[account];
    if (cache.code != code || cache.name != name) {
        cache.rows.clear();
        cache.code = code;
        cache.name = name;
    }
    pass = ++cache.pass;
    return cache;
}

// The name of an account whose list is built from its cache: every build
// asks for it to see whether the pickup targets it made still hold. The
// name reads only the accounts and aliases tables, so it stays right while
// neither has changed; kept per account for as long as dialog_states keeps
// the account's list.
struct known_name {
    str name;
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    bool read = false;
};
std::unordered_map<int, known_name> known_names;

const str& name_for_build(int account)
{
    known_name& known = known_names[account];
    const uint64_t users = tbl_users.generation();
    const uint64_t aliases = tbl_user_alias.generation();
    if (!known.read || known.users_generation != users || known.aliases_generation != aliases) {
        known.name = get_account_name(account);
        known.users_generation = users;
        known.aliases_generation = aliases;
        known.read = true;
    }
    return known.name;
}

// An entry keeps copies of the cells it was built from, which view the
// same bytes while the cell is unchanged: those are not compared again.
bool same_text(const str& kept, const str& now)
{
    const str_key a(kept), b(now);
    return a.length() == b.length() && (a.bytes() == b.bytes() || a.equals(b));
}

// Whether the row's entry was built from cells that read as given; when
// not, the entry takes them and the caller builds its dialog.
bool cache_hit(cached_dialog& entry, int kind, const str& from, const str& to, const str& leg, const str& cid)
{
    if (entry.pass != 0 && entry.kind == kind && same_text(entry.from, from) && same_text(entry.to, to) &&
        same_text(entry.leg, leg) && same_text(entry.cid, cid))
        return true;
    entry.kind = kind;
    entry.from = from;
    entry.to = to;
    entry.leg = leg;
    entry.cid = cid;
    return false;
}

// The dialog of the group's call whose state the builder read as kind: the
// cached one while its cells are the same, else built by make(dialog, to).
template <typename builder>
const dialog_info* group_call(dialog_cache& cache, uint64_t pass, int call, int kind, const builder& make)
{
    const str& from = cell(tbl_cobjs, call, col::cobjs::from);
    const str& to = cell(tbl_cobjs, call, col::cobjs::to);
    const str& leg = cell(tbl_cobjs, call, col::cobjs::leg);
    cached_dialog& entry = cache.rows[call];
    // The leg's number as the entry read it while the cell is the same.
    const int leg_row = entry.pass != 0 && same_text(entry.leg, leg) ? entry.linked_row : leg.to_int();
    const str& cid = leg_row > 0 ? cell(tbl_legs, leg_row, col::legs::cid) : empty_str;
    entry.linked_row = leg_row;
    entry.row_stamp = tbl_cobjs.row_stamp(call);
    entry.linked_stamp = tbl_legs.row_stamp(leg_row);
    const bool withheld = caller_withheld(call);
    if (entry.withheld != withheld) {
        entry.withheld = withheld;
        entry.pass = 0;  // built for the other case: build again
    }
    if (!cache_hit(entry, kind, from, to, leg, cid)) {
        dialog_info d = call_dialog(call, "recipient");
        make(d, to);
        d.made = ++last_made;
        entry.dialog = std::move(d);
    }
    entry.pass = pass;
    return &entry.dialog;
}

// The entry of the group's call while neither the call's row nor its leg's
// has been written since it was built, else null. The caller marks it used.
cached_dialog* unwritten_group_call(dialog_cache& cache, int call)
{
    const auto found = cache.rows.find(call);
    if (found == cache.rows.end())
        return nullptr;
    cached_dialog& entry = found->second;
    if (entry.pass == 0 || entry.row_stamp != tbl_cobjs.row_stamp(call) ||
        entry.linked_stamp != tbl_legs.row_stamp(entry.linked_row))
        return nullptr;
    return &entry;
}

// Drops the entries of rows the build did not meet.
void prune_cache(std::unordered_map<int, dialog_cache>& caches, int account, dialog_cache& cache, uint64_t pass)
{
    std::erase_if(cache.rows, [pass](const auto& item) { return item.second.pass != pass; });
    if (cache.rows.empty())
        caches.erase(account);
}

// The state bits of an extension's leg that its dialog depends on beside
// the texts.
enum extension_leg_kind : int {
    leg_inbound = 1,
    leg_pickup = 2,
    leg_ringback = 4,
    leg_holding = 8,
    leg_resumed = 16,
    leg_withheld = 32,  // the PBX rings the extension for a caller that withholds its identity
};

const dialog_info& dnd_dialog()
{
    static const dialog_info dnd = [] {
        dialog_info d;
        d.id = str_constant<"dnd">();
        d.state = dialog_confirmed;
        d.remote.display = str_constant<"Do Not Disturb">();
        return d;
    }();
    return dnd;
}

}  // namespace

// A later leg of the same call replaces the dialog of the earlier one,
// which leaves the others where they are: only the last step of each call
// stays. steps holds the call and walk step of each dialog of the view.
static void drop_replaced_legs(dialog_view& view, const std::vector<std::pair<int, int>>& steps)
{
    // Most extensions have one leg at a time: nothing to replace.
    if (steps.size() < 2)
        return;
    static std::vector<int> calls;
    calls.clear();
    for (const auto& [call, step] : steps)
        if (step >= 0)
            calls.push_back(call);
    std::sort(calls.begin(), calls.end());
    if (std::adjacent_find(calls.begin(), calls.end()) == calls.end())
        return;
    std::map<int, int> last_step;
    for (const auto& [call, step] : steps)
        if (step >= 0)
            last_step[call] = std::max(last_step[call], step);
    size_t kept = 0;
    for (size_t i = 0; i < view.size(); i++)
        if (steps[i].second < 0 || last_step[steps[i].first] == steps[i].second)
            view[kept++] = view[i];
    view.resize(kept);
}

static void build_extension_view(int domain, int extension, dialog_view& view)
{
    view.clear();
    // As is_dnd_active(extension, 0) reads it.
    if (is_text(extension_setting(extension, col::extensions::dnd), "true"))
        view.push_back(&dnd_dialog());
    const str& code = domain_code(domain, col::domains::code_pickup);
    const str& own_name = name_for_build(extension);
    uint64_t pass = 0;
    dialog_cache& cache = open_cache(extension_dialog_cache, extension, code, own_name, pass);
    // The group owning a call asks once whether its ringing calls blink,
    // however many of the extension's legs it rang.
    std::map<int, bool> blinking;
    const auto blinks = [&blinking](int owner) {
        const auto found = blinking.find(owner);
        if (found != blinking.end())
            return found->second;
        const bool on = account_setting_view(owner, "ext_blink") == "true";
        blinking.emplace(owner, on);
        return on;
    };
    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(extension));
    // The call and the walk's step of each dialog of the view, in the same
    // order, for the rare extension with two legs on one call. Kept from
    // build to build, as its room is.
    static std::vector<std::pair<int, int>> view_steps;
    view_steps.assign(view.size(), {-1, -1});
    int step = 0;
    int busy = 0;
    const auto add = [&](cached_dialog& entry) {
        entry.pass = pass;
        const std::pair<int, int> call_step(entry.linked_row, step++);
        if (entry.kind & leg_pickup) {
            view.insert(view.begin(), &entry.dialog);
            view_steps.insert(view_steps.begin(), call_step);
        } else {
            view.push_back(&entry.dialog);
            view_steps.push_back(call_step);
        }
    };
    for (int leg : legs) {
        // Neither the leg nor its call written since the entry was built,
        // and the group's blinking setting the same: nothing to read.
        const auto found = cache.rows.find(leg);
        if (found != cache.rows.end()) {
            cached_dialog& entry = found->second;
            if (entry.pass != 0 && entry.row_stamp == tbl_legs.row_stamp(leg) &&
                entry.linked_stamp == tbl_cobjs.row_stamp(entry.linked_row) &&
                (entry.blink_owner == 0 || blinks(entry.blink_owner) == ((entry.kind & leg_pickup) != 0))) {
                if (entry.busy)
                    busy++;
                if (entry.skipped)
                    entry.pass = pass;
                else
                    add(entry);
                continue;
            }
        }
        const bool inbound = is_text(cell(tbl_legs, leg, col::legs::inbound), "true");
        const str& state = cell(tbl_legs, leg, col::legs::state);
        // As count_busy_legs counts them, over every leg of the extension.
        const bool busy_leg =
            inbound || is_text(state, "connected") || is_text(state, "onhold") || is_text(state, "holding");
        if (busy_leg)
            busy++;
        const str& ref = cell(tbl_legs, leg, col::legs::ref);
        const int call = ref.to_int();
        const str& type = cell(tbl_cobjs, call, col::cobjs::type);
        if (is_text(type, "caller") || is_text(state, "terminated") || state.is_empty()) {
            cached_dialog& entry = cache.rows[leg];
            entry = cached_dialog();
            entry.skipped = true;
            entry.pass = pass;
            entry.linked_row = call;
            entry.row_stamp = tbl_legs.row_stamp(leg);
            entry.linked_stamp = tbl_cobjs.row_stamp(call);
            entry.busy = busy_leg;
            continue;
        }
        const str& is = cell(tbl_cobjs, call, col::cobjs::is);
        bool pickup = false;
        int blink_owner = 0;
        if (!inbound) {
            if (is_text(type, "hunt")) {
                if (!is_text(is, "connected"))
                    blink_owner = cell(tbl_cobjs, call, col::cobjs::iu).to_int();
            } else if (is_text(type, "acd")) {
                if (is_text(is, "ringing"))
                    blink_owner = cell(tbl_cobjs, call, col::cobjs::iu).to_int();
            } else if (is_text(type, "attendant")) {
                pickup = !is_text(is, "connected");
            }
            if (blink_owner != 0)
                pickup = blinks(blink_owner);
        }
        int kind = (inbound ? leg_inbound : 0) | (pickup ? leg_pickup : 0);
        if (!pickup) {
            if (inbound && is_text(state, "ringback"))
                kind |= leg_ringback;
            else if (is_text(state, "holding"))
                kind |= leg_holding;
            if (!(kind & leg_ringback) && is_text(cell(tbl_legs, leg, col::legs::prevstate), "holding"))
                kind |= leg_resumed;
        }
        if (!inbound && caller_withheld(call))
            kind |= leg_withheld;
        const str& from = cell(tbl_cobjs, call, col::cobjs::from);
        const str& to = cell(tbl_cobjs, call, col::cobjs::to);
        cached_dialog& entry = cache.rows[leg];
        // A leg that gave no dialog before has no texts to compare.
        if (entry.skipped)
            entry = cached_dialog();
        if (!cache_hit(entry, kind, from, to, ref, cell(tbl_legs, leg, col::legs::cid))) {
            dialog_info d;
            d.id = str(call, 0);
            d.dir = direction_word(inbound);
            d.cid = entry.cid;
            d.remote = party_from_name_addr(from);
            d.local = party_from_name_addr(to);
            if (kind & leg_withheld)
                hide_withheld_caller(d.remote);
            if (pickup) {
                d.remote.target = code_target(from, code, own_name);
                d.state = dialog_early;
                d.user = extension;
            } else if (kind & leg_ringback) {
                d.state = dialog_early;
                d.user = extension;
            } else {
                d.state = dialog_confirmed;
                d.rendering = !(kind & leg_holding);
                d.resume = (kind & leg_resumed) != 0;
            }
            d.made = ++last_made;
            entry.dialog = std::move(d);
        }
        entry.linked_row = call;
        entry.row_stamp = tbl_legs.row_stamp(leg);
        entry.linked_stamp = tbl_cobjs.row_stamp(call);
        entry.busy = busy_leg;
        entry.blink_owner = blink_owner;
        add(entry);
    }
    drop_replaced_legs(view, view_steps);
    cache.busy_legs = busy;
    cache.busy_generation = tbl_legs.generation();
    prune_cache(extension_dialog_cache, extension, cache, pass);
}

// The extension's busy legs: from its last build while no leg changed since.
namespace {

// An extension's busy legs as count_busy_legs counts them, for an
// extension whose list is not built (nothing watches it): every change of
// its calls asks for the count, and all its legs but the one that changed
// read the same as the last time. Each leg keeps its reading with the
// row's stamp; only a leg written since is read again. Legs in ascending
// order, as the search gives them.
struct counted_leg {
    int leg;
    bool busy;
    uint64_t stamp;
};
struct busy_count {
    std::vector<counted_leg> legs;
    uint64_t generation = 0;  // of the legs table when counted
    int busy = 0;
};
std::unordered_map<int, busy_count> busy_counts;

bool is_busy_leg(int leg)
{
    if (is_text(cell(tbl_legs, leg, col::legs::inbound), "true"))
        return true;
    const str& state = cell(tbl_legs, leg, col::legs::state);
    return is_text(state, "connected") || is_text(state, "onhold") || is_text(state, "holding");
}

int count_unwatched_busy_legs(int extension)
{
    const uint64_t generation = tbl_legs.generation();
    const auto found = busy_counts.find(extension);
    if (found != busy_counts.end() && found->second.generation == generation)
        return found->second.busy;
    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(extension));
    if (legs.is_empty()) {
        if (found != busy_counts.end())
            busy_counts.erase(found);
        return 0;
    }
    busy_count& count = found != busy_counts.end() ? found->second : busy_counts[extension];
    static std::vector<counted_leg> now;
    now.clear();
    size_t before = 0;
    int busy = 0;
    for (const int leg : legs) {
        const uint64_t stamp = tbl_legs.row_stamp(leg);
        while (before < count.legs.size() && count.legs[before].leg < leg)
            before++;
        const bool known = before < count.legs.size() && count.legs[before].leg == leg &&
                           count.legs[before].stamp == stamp;
        const bool leg_busy = known ? count.legs[before].busy : is_busy_leg(leg);
        now.push_back({leg, leg_busy, stamp});
        if (leg_busy)
            busy++;
    }
    count.legs.swap(now);
    count.generation = generation;
    count.busy = busy;
    return busy;
}

}  // namespace

static int busy_legs_of(int extension)
{
    const auto found = extension_dialog_cache.find(extension);
    if (found != extension_dialog_cache.end() && found->second.busy_generation == tbl_legs.generation())
        return found->second.busy_legs;
    return count_unwatched_busy_legs(extension);
}

// A hunt group's call as its entry's kind. The numbers differ from a
// queue's, whose entries have no start time.
enum hunt_call_kind : int { hunt_talking = 10, hunt_ringing = 11 };

static void build_hunt_view(int domain, int group, dialog_view& view)
{
    view.clear();
    const str& code = domain_code(domain, col::domains::code_pickup);
    const str& name = name_for_build(group);
    uint64_t pass = 0;
    dialog_cache& cache = open_cache(group_dialog_cache, group, code, name, pass);
    // Each call with its start time, read once rather than at every compare,
    // and its entry when its rows were not written since (only logged calls
    // have one).
    struct listed_call {
        const str* start;
        int call;
        cached_dialog* unwritten;
    };
    std::vector<listed_call> calls;
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(group))) {
        cached_dialog* entry = unwritten_group_call(cache, call);
        if (entry != nullptr && (entry->kind == hunt_ringing || entry->kind == hunt_talking))
            calls.push_back({&entry->start, call, entry});
        else if (is_logged_call(call))
            calls.push_back({&cell(tbl_cobjs, call, col::cobjs::ss), call, nullptr});
    }
    // By start time; equal times keep row order. Calls mostly come in row
    // order already started in that order: the check costs one compare per
    // call, where the sort would take a buffer and several.
    const auto earlier = [](const listed_call& a, const listed_call& b) { return *a.start < *b.start; };
    if (!std::is_sorted(calls.begin(), calls.end(), earlier))
        std::stable_sort(calls.begin(), calls.end(), earlier);
    for (const auto& [start, call, unwritten] : calls) {
        if (unwritten != nullptr) {
            unwritten->pass = pass;
            view.push_back(&unwritten->dialog);
            continue;
        }
        const str& is = cell(tbl_cobjs, call, col::cobjs::is);
        const bool early = is_text(is, "stage0") || is_text(is, "stage1") || is_text(is, "stage2");
        const dialog_info* d = group_call(cache, pass, call, early ? hunt_ringing : hunt_talking, [&](dialog_info& d, const str& to) {
            d.remote.target = code_target(to, code, name);
            if (early) {
                d.state = dialog_early;
                d.user = group;
            } else {
                d.state = dialog_confirmed;
            }
        });
        cache.rows[call].start = *start;
        view.push_back(d);
    }
    prune_cache(group_dialog_cache, group, cache, pass);
}

// A queue's call as its entry's kind: ringing ones lead the list.
enum acd_call_kind : int { acd_talking = 20, acd_ringing = 21, acd_waiting = 22 };

static void build_acd_view(int domain, int group, dialog_view& view)
{
    view.clear();
    const str& code = domain_code(domain, col::domains::code_pickup);
    const str& name = name_for_build(group);
    uint64_t pass = 0;
    dialog_cache& cache = open_cache(group_dialog_cache, group, code, name, pass);
    // Kept from build to build, as its room is.
    static dialog_view ringing;
    ringing.clear();
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(group))) {
        cached_dialog* entry = unwritten_group_call(cache, call);
        if (entry != nullptr && entry->kind >= acd_talking && entry->kind <= acd_waiting) {
            entry->pass = pass;
            (entry->kind == acd_ringing ? ringing : view).push_back(&entry->dialog);
            continue;
        }
        if (!is_logged_call(call))
            continue;
        const str& is = cell(tbl_cobjs, call, col::cobjs::is);
        if (is_text(is, "ringing")) {
            ringing.push_back(group_call(cache, pass, call, acd_ringing, [&](dialog_info& d, const str& to) {
                d.state = dialog_early;
                d.user = group;
                d.remote.target = code_target(to, code, name);
            }));
            continue;
        }
        const bool waiting = is_text(is, "waiting");
        view.push_back(group_call(cache, pass, call, waiting ? acd_waiting : acd_talking, [&](dialog_info& d, const str&) {
            d.state = dialog_confirmed;
            d.rendering = !waiting;
        }));
    }
    prune_cache(group_dialog_cache, group, cache, pass);
    view.insert(view.begin(), ringing.begin(), ringing.end());
}

static void build_attendant_dialogs(int domain, int attendant, dialog_list& list)
{
    list.clear();
    const str& code = domain_code(domain, col::domains::code_pickup);
    const str name = get_account_name(attendant);
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(attendant))) {
        if (!is_logged_call(call))
            continue;
        dialog_info d = call_dialog(call, "recipient");
        d.remote.target = code_target(tbl_cobjs.get(call, col::cobjs::from), code, name);
        d.state = dialog_early;
        d.user = attendant;
        list.dialogs.push_back(std::move(d));
    }
}

static void build_orbit_dialogs(int domain, int orbit, dialog_list& list)
{
    list.clear();
    const int call = lowest_owned_call(orbit);
    if (call == 0)
        return;
    dialog_info d = call_dialog(call, "recipient");
    d.remote.target = code_target(tbl_cobjs.get(call, col::cobjs::to), domain_code(domain, col::domains::code_retrieve),
                                  get_account_name(orbit));
    d.state = dialog_early;
    d.user = orbit;
    list.dialogs.push_back(std::move(d));
}

static void build_ivrnode_dialogs(int, int node, dialog_list& list)
{
    list.clear();
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(node))) {
        if (!is_logged_call(call))
            continue;
        const int leg = tbl_cobjs.cell(call, col::cobjs::leg).to_int();
        const str cid = leg > 0 ? tbl_legs.get(leg, col::legs::cid) : str();
        if (cid.is_empty())
            continue;
        dialog_info d = call_dialog(call, tbl_legs.cell(leg, col::legs::inbound) == "true" ? "recipient" : "initiator");
        d.remote.tag = str();
        d.local.tag = str();
        if (tbl_cobjs.cell(call, col::cobjs::state) == "connected") {
            d.state = dialog_confirmed;
        } else {
            d.state = dialog_early;
            d.user = node;
        }
        list.dialogs.push_back(std::move(d));
    }
}

static void build_coline_dialogs(int, int line, dialog_list& list)
{
    list.clear();
    const int row = tbl_users.cell(line, col::users::id).to_int();
    const int leg = tbl_colines.cell(row, col::colines::leg).to_int();
    if (leg == 0)
        return;
    dialog_info d;
    d.id = str(leg, 0);
    d.cid = tbl_legs.get(leg, col::legs::cid);
    d.dir = str(tbl_legs.cell(leg, col::legs::inbound) == "false" ? "recipient" : "initiator");
    d.remote = party_from_name_addr(tbl_legs.get(leg, col::legs::to));
    d.local = party_from_name_addr(tbl_legs.get(leg, col::legs::from));
    const str state = tbl_legs.get(leg, col::legs::state);
    if (state == "ringback" || state == "alerting") {
        d.state = dialog_early;
        d.user = line;
    } else {
        d.state = dialog_confirmed;
    }
    list.dialogs.push_back(std::move(d));
}

static void build_conference_dialogs(int, int conference, dialog_list& list)
{
    list.clear();
    const str type = get_account_setting(conference, "type");
    if (type == "scheduled" || type == "call") {
        if (lowest_owned_call(conference) != 0)
            list.dialogs.push_back(self_dialog(conference, str(lowest_owned_call(conference), 0)));
        return;
    }
    const str display = format_display_name(conference);
    const str uri = get_account_uri(conference);
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(conference))) {
        if (!is_logged_call(call))
            continue;
        dialog_info d;
        d.id = str(call, 0);
        d.state = dialog_confirmed;
        const party_identity from = party_from_name_addr(tbl_cobjs.get(call, col::cobjs::from));
        d.remote.display = from.display;
        d.remote.identity = from.identity;
        d.local.display = display;
        d.local.identity = uri;
        list.dialogs.push_back(std::move(d));
    }
}

static void build_paging_dialogs(int, int group, dialog_list& list)
{
    list.clear();
    const int call = lowest_owned_call(group);
    if (call != 0)
        list.dialogs.push_back(self_dialog(group, str(call, 0)));
}

static void build_service_flag_dialogs(int, int flag, dialog_list& list)
{
    list.clear();
    if (service_flag_state(flag) == "true")
        list.dialogs.push_back(self_dialog(flag, str_constant<"1">()));
}

// The account's dialogs by its type. Extensions, queues and hunt groups,
// whose lists are long and rebuilt at every change of any of their calls,
// give a view of their caches; the other types build their few dialogs
// into scratch, and the view points there.
static void build_account_view(int domain, int account, dialog_list& scratch, dialog_view& view)
{
    const str& type = cell(tbl_users, account, col::users::type);
    scratch.clear();
    if (type == "extensions") {
        build_extension_view(domain, account, view);
        return;
    }
    if (type == "hunts") {
        build_hunt_view(domain, account, view);
        return;
    }
    if (type == "acds") {
        build_acd_view(domain, account, view);
        return;
    }
    if (type == "attendants")
        build_attendant_dialogs(domain, account, scratch);
    else if (type == "orbits")
        build_orbit_dialogs(domain, account, scratch);
    else if (type == "conferences")
        build_conference_dialogs(domain, account, scratch);
    else if (type == "hoots")
        build_paging_dialogs(domain, account, scratch);
    else if (type == "ivrnodes")
        build_ivrnode_dialogs(domain, account, scratch);
    else if (type == "srvflags")
        build_service_flag_dialogs(domain, account, scratch);
    else if (type == "colines")
        build_coline_dialogs(domain, account, scratch);
    // other account types are never busy
    view.clear();
    view.reserve(scratch.dialogs.size());
    for (const dialog_info& d : scratch.dialogs)
        view.push_back(&d);
}

static void copy_view(const dialog_view& view, dialog_list& list)
{
    list.clear();
    list.dialogs.reserve(view.size());
    for (const dialog_info* d : view)
        list.dialogs.push_back(*d);
}

void build_account_dialogs(int domain, int account, dialog_list& list)
{
    dialog_list scratch;
    dialog_view view;
    build_account_view(domain, account, scratch, view);
    copy_view(view, list);
}

namespace {

// The versions of the lists dropped while nothing watched their accounts:
// a list made again goes on from there, so that a watcher that comes back
// never sees a document older than one it saw. A dropped list counts as
// known (list_known): a request that cannot change it is answered as for a
// stored one.
std::unordered_map<int, uint32_t> dropped_versions;

bool list_known(int account)
{
    return dialog_states.contains(account) || dropped_versions.contains(account);
}

}  // namespace

dialog_list& new_stored_list(int account)
{
    dialog_list& stored = dialog_states[account];
    const auto dropped = dropped_versions.find(account);
    if (dropped != dropped_versions.end()) {
        stored.version = dropped->second;
        dropped_versions.erase(dropped);
    }
    return stored;
}

void forget_dialog_states()
{
    dialog_states.clear();
    dropped_versions.clear();
}

dialog_list& stored_dialog_list(int domain, int account)
{
    const auto found = dialog_states.find(account);
    if (found != dialog_states.end())
        return found->second;
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Calculate dialog state for user %s", format_arg_str(get_account_name(account)));
    dialog_list& stored = new_stored_list(account);
    stored.bump_version();
    build_account_dialogs(domain, account, stored);
    return stored;
}

// One subscriber gets its own copy: the reduction and the hiding of early
// states must not reach the stored list.
static void notify_subscription(int account, int registration, const dialog_list& stored)
{
    dialog_list copy = stored;
    reduce_to_ringing_dialog(registration, copy);
    send_dialog_notify(account, registration, copy, subscription_entity(registration));
}

static void notify_intercom_subscriptions(int domain, int account, const dialog_list& stored)
{
    // Read in place: only the search below uses it.
    const str& code = cell(tbl_domains, domain, col::domains::code_intercom);
    if (code.is_empty())
        return;
    const resultset rows = tbl_registrations.find_all_3col(col::registrations::domain, decimal_key(domain),
                                                           col::registrations::tuser, code + str(account, 0),
                                                           col::registrations::event, str_constant<"dialog">());
    const time_ns now = monotonic_now();
    for (int row : rows) {
        if (!check_registration_expiry(row, now))
            continue;  // expired: the row is gone
        notify_subscription(account, row, stored);
    }
}

namespace {

// Open batches (dialog_state_batch) and the accounts they noted, in the
// order first noted; an account is in batch_noted while it waits, with
// whether any of its requests needs the full calculation.
int batch_depth = 0;
std::vector<int> batch_accounts;
std::unordered_map<int, bool> batch_noted;

void recalculate_dialog_state(int account);
void report_unchanged(int domain, int account);
void run_calculation(int account, bool full);

// An extension whose list is stored or dropped: a change of a leg without
// a state, or of its call, leaves the list as it is.
bool hides_stateless_legs(int account)
{
    return list_known(account) && is_text(cell(tbl_users, account, col::users::type), "extensions");
}

// Calculates now or notes the account in the open batch; see
// run_calculation for full.
void request_calculation(int account, bool full)
{
    note_recent_call(dialog_state_calls.accounts, account);
    if (batch_depth > 0) {
        const auto [place, first] = batch_noted.emplace(account, full);
        if (first)
            batch_accounts.push_back(account);
        else
            place->second = place->second || full;
        return;
    }
    run_calculation(account, full);
}

}  // namespace

void calculate_dialog_state(int account)
{
    request_calculation(account, true);
}

void calculate_dialog_state_for_legs(int account, const resultset& legs)
{
    bool full = !hides_stateless_legs(account);
    for (const int leg : legs)
        full = full || !cell(tbl_legs, leg, col::legs::state).is_empty();
    request_calculation(account, full);
}

void calculate_dialog_state_for_leg(int account, int leg)
{
    request_calculation(account, !cell(tbl_legs, leg, col::legs::state).is_empty() || !hides_stateless_legs(account));
}

void open_dialog_state_batch()
{
    batch_depth++;
}

void close_dialog_state_batch()
{
    if (batch_depth > 1) {
        batch_depth--;
        return;
    }
    // Still open while it runs: what a calculation changes in turn (a
    // camp-on call it starts) is noted and taken by the same loop. An
    // account leaves batch_noted before its calculation, so a change after
    // it is calculated again.
    for (size_t i = 0; i < batch_accounts.size(); i++) {
        const int account = batch_accounts[i];
        const auto noted = batch_noted.find(account);
        const bool full = noted->second;
        batch_noted.erase(noted);
        run_calculation(account, full);
    }
    batch_accounts.clear();
    batch_depth = 0;
}

namespace {

// What a calculation that finds the list unchanged does: no watcher of the
// account hears anything, but the pickup watchers' lists, which merge
// those of several members, are checked.
void report_unchanged(int domain, int account)
{
    PBX_LOG_DOMAIN(fac_app, 9, domain, "Dialog state for user %s has not changed",
                   format_arg_str(get_account_name(account)));
    update_pickup_state(domain, account);
}

// The cell phone lamp ("code_c3" and the account) is lit while the
// account has a leg on a trunk; nothing else tells it that leg's coming
// and going, so each calculation of the account's calls brings the lamp
// that a key subscribed to up to date (a key nobody subscribed to has no
// state to keep).
void update_trunk_leg_lamp(int account)
{
    const auto keys = star_code_states.find(account);
    if (keys == star_code_states.end())
        return;
    const str& code = cell(tbl_domains, get_account_domain(account), col::domains::code_c3);
    if (code.is_empty() || !keys->second.contains(code))
        return;
    set_star_code_dialog_state(account, code, has_trunk_leg(account));
}

// full: the list may have changed. Otherwise it is known not to have,
// unless it is neither stored nor dropped by now.
void run_calculation(int account, bool full)
{
    update_trunk_leg_lamp(account);
    if (full || !list_known(account))
        recalculate_dialog_state(account);
    else
        report_unchanged(get_account_domain(account), account);
}

// Whether a "dialog" subscription may name the account: its own (by the
// registrations' "tuser" or the index of "regidx") or an intercom one
// (the domain's intercom code before its number). Index counts only: no
// set is copied, and while no subscription to dialogs exists at all two
// lookups answer.
bool dialog_subscribed(int domain, int account)
{
    static const str event("dialog");
    // Whether any such subscription exists at all is asked at every
    // calculation, and the two tables seldom change during a call: the
    // answers stand while neither has changed since they were counted.
    struct any_subscription {
        uint64_t registrations = 0;
        uint64_t regidx = 0;
        bool known = false;
        bool rows = false;
        bool indexed = false;
    };
    static any_subscription any;
    if (!any.known || any.registrations != tbl_registrations.generation() ||
        any.regidx != tbl_regidx.generation()) {
        any.rows = tbl_registrations.count(col::registrations::event, event) > 0;
        any.indexed = tbl_regidx.count(col::regidx::event, event) > 0;
        any.registrations = tbl_registrations.generation();
        any.regidx = tbl_regidx.generation();
        any.known = true;
    }
    const bool rows = any.rows;
    const bool indexed = any.indexed;
    if (!rows && !indexed)
        return false;
    const str key(account, 0);
    if (indexed && tbl_regidx.count_2col(col::regidx::user, key, col::regidx::event, event) > 0)
        return true;
    if (!rows)
        return false;
    if (tbl_registrations.count_2col(col::registrations::tuser, key, col::registrations::event, event) > 0)
        return true;
    const str& code = cell(tbl_domains, domain, col::domains::code_intercom);
    return !code.is_empty() &&
           tbl_registrations.count_2col(col::registrations::tuser, code + key, col::registrations::event, event) > 0;
}

// Whether anything can see the account's list or hear of its change: a
// pickup group naming it, a browser's busy lamp or call watch, the
// domain's notification URLs, a SIP subscription, a CSTA monitor, a
// script's handler. Each is a lookup of where those watchers are kept. A
// subscription row counts while it exists, expired or not: the
// calculation is what finds it expired and removes it.
bool dialog_state_watched(int domain, int account)
{
    return pickup_groups.contains(account) || blf_sockets.contains(account) ||
           user_call_subscriptions.contains(account) ||
           !cell(tbl_domains, domain, col::domains::notification_url).is_empty() ||
           dialog_subscribed(domain, account) || hooks::csta_watches_dialogs(account) ||
           hooks::script_wants_dialog_state();
}

// What rides on an extension's calculation whether or not anything
// watches it: "active_calls" and the camp-on check it leads to, and the
// Lync id an account given a Lync name gets.
void update_extension_counts(int account)
{
    // "active_calls" holds the count of the previous calculation: an
    // extension whose last call just ended may be what a camp-on waits for.
    const int busy = busy_legs_of(account);
    const int row = cell(tbl_users, account, col::users::id).to_int();
    // The stored count is read in place and compared with the digits of
    // the new one before the camp-on check, which may write the tables: a
    // count that stays (the most of a call's calculations) builds no text.
    const str& before = cell(tbl_extensions, row, col::extensions::active_calls);
    const bool differs = !str_key(before).equals(decimal_key(busy));
    if (busy == 0 && before.to_int() != 0)
        check_camp_on(account);
    // Written only when it differs: a write counts as a change of the
    // table, and what is worked out from that table is kept only while it
    // has none.
    if (differs)
        tbl_extensions.set(row, col::extensions::active_calls, str(busy, 0), save::later);
    if (!cell(tbl_extensions, row, col::extensions::lync_username).is_empty() &&
        cell(tbl_extensions, row, col::extensions::lync_uuid).is_empty()) {
        str bytes = random_bytes(16);
        set_account_setting(account, str_constant<"lync_uuid">(), uuid_from_bytes(bytes));
    }
}

// The account's list is not built while nothing watches it: the stored
// one is dropped (its version kept), with the entries its builders kept,
// so the first reader to come builds it from the rows as they are then.
void forget_unwatched_list(int account)
{
    const auto found = dialog_states.find(account);
    if (found != dialog_states.end()) {
        dropped_versions[account] = found->second.version;
        dialog_states.erase(found);
    }
    extension_dialog_cache.erase(account);
    group_dialog_cache.erase(account);
}

void recalculate_dialog_state(int account)
{
    const int domain = get_account_domain(account);
    const str& type = cell(tbl_users, account, col::users::type);
    if (!dialog_state_watched(domain, account)) {
        forget_unwatched_list(account);
        if (is_text(type, "extensions"))
            update_extension_counts(account);
        return;
    }
    // The view borrows the builder's cache: it is used up before anything
    // below could build again, a calculation this one leads to included,
    // so one view serves them all and keeps its room.
    dialog_list scratch;
    static dialog_view fresh;
    build_account_view(domain, account, scratch, fresh);
    // The account's name is only logged: looked up when a line is written.
    auto found = dialog_states.find(account);
    if (found == dialog_states.end()) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Calculate dialog state for user %s",
                       format_arg_str(get_account_name(account)));
        new_stored_list(account);
        found = dialog_states.find(account);
        copy_view(fresh, found->second);
    } else if (dialog_list_matches(found->second, fresh)) {
        report_unchanged(domain, account);
        return;
    } else {
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Dialog state for user %s has changed",
                       format_arg_str(get_account_name(account)));
        merge_dialog_view(found->second, fresh);
    }
    fresh.clear();
    dialog_list& stored = found->second;
    stored.bump_version();
    hooks::script_dialog_state(domain, account, stored);
    send_blf_update(domain, account, stored);
    contact_lists watchers;
    get_event_registrations(account, str_constant<"dialog">(), watchers);
    for (int row : watchers.registrations)
        notify_subscription(account, row, stored);
    // Read again: what was told above may have changed the tables.
    const str& now_type = cell(tbl_users, account, col::users::type);
    const bool ivrnode = is_text(now_type, "ivrnodes");
    if (is_text(now_type, "extensions")) {
        notify_intercom_subscriptions(domain, account, stored);
        update_pickup_state(domain, account);
        update_extension_counts(account);
        hooks::csta_extension_dialogs(account, stored);
    } else if (ivrnode) {
        PBX_LOG_DOMAIN(fac_app, 9, domain, "IVR node dialog state has changed for %s",
                       format_arg_str(get_account_name(account)));
        hooks::csta_ivrnode_dialogs(account, stored);
    }
    post_user_state_event(account, domain);
    send_user_change_event(domain, account);
}

}  // namespace

void send_initial_dialog_state(int account, int registration)
{
    const int domain = get_account_domain(account);
    dialog_list& stored = stored_dialog_list(domain, account);
    hooks::script_dialog_state(domain, account, stored);
    notify_subscription(account, registration, stored);
}

void set_call_type(int call, int account, const str& type, int alias)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    const int old_owner = tbl_cobjs.cell(call, col::cobjs::iu).to_int();
    const str old_type = tbl_cobjs.get(call, col::cobjs::type);
    tbl_cobjs.set(call, col::cobjs::iu, account > 0 ? str(account, 0) : str(), save::later);
    tbl_cobjs.set(call, col::cobjs::il, alias > 0 ? str(alias, 0) : str(), save::later);
    tbl_cobjs.set(call, col::cobjs::type, type, save::now_and_notify);
    if (tbl_cobjs.cell(call, col::cobjs::lang).is_empty()) {
        const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
        tbl_cobjs.set(call, col::cobjs::lang, get_account_language(account, domain), save::now_and_notify);
    }
    if (type == "mailbox")
        tbl_cobjs.set(call, col::cobjs::ia, str(), save::now_and_notify);
    if (old_owner == account)
        return;
    if (old_owner != 0)
        calculate_dialog_state(old_owner);
    if (account != 0)
        calculate_dialog_state(account);
    if (old_type == "acd")
        acd_push_event(old_owner, call, str_constant<"terminated">(), str_constant<"redirected">());
}

str get_external_call_marker(int account)
{
    const str stamp = get_account_setting(account, "extts");
    if (stamp.is_empty())
        return str();
    if (time_from_hex(stamp) > monotonic_now())
        return get_account_setting(account, "extcall");
    set_account_setting(account, str_constant<"extts">(), str());
    return str();
}
