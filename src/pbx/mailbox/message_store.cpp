#include "pbx/mailbox/message_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "core/timer.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/message_waiting.h"
#include "net/sip/name_addr.h"
#include "system/file_notify.h"
#include "system/threads.h"

namespace {

namespace msg = col::messages;

// Whole seconds from the stored start to now; a start in the future (a
// clock set back) counts as age 0.
int64_t message_age(int message, time_ms now)
{
    const time_ms start = parse_seconds_ms(tbl_messages.get(message, msg::start));
    if (start.value >= now.value)
        return 0;
    return int64_t((now.value - start.value) / 1000);
}

std::set<str> flag_set(int message)
{
    std::set<str> words;
    for (const str& word : str_split_list(tbl_messages.get(message, msg::urgent), ' ')) {
        if (!word.is_empty())
            words.insert(word);
    }
    return words;
}

void store_flag_set(int message, const std::set<str>& words)
{
    str joined;
    for (const str& word : words) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(word);
    }
    tbl_messages.set(message, msg::urgent, joined, save::now);
}

}  // namespace

int create_message(int call, int owner, const str& type, const str& file)
{
    const int row = tbl_messages.new_row(false);
    const time_ms now = time_ms::now();
    const str name = file.field(1, '/').is_empty()
                         ? format("%s/%s%d.%s", format_arg_cstr("recordings"), format_arg_cstr("msg"),
                                  format_arg_int(row), format_arg_str(file))
                         : file;
    const str owner_text(owner, 0);
    tbl_messages.set(row, msg::user, owner_text, save::later);
    tbl_messages.set(row, msg::dest, owner_text, save::later);
    tbl_messages.set(row, msg::from, tbl_cobjs.get(call, col::cobjs::from), save::later);
    tbl_messages.set(row, msg::to, tbl_cobjs.get(call, col::cobjs::to), save::later);
    tbl_messages.set(row, msg::did, name_addr(tbl_cobjs.get(call, col::cobjs::oto)).get_uri().get_user_or_number(),
                     save::later);
    tbl_messages.set(row, msg::start, format_seconds_ms(now), save::later);
    tbl_messages.set(row, msg::filename, name, save::later);
    tbl_messages.set(row, msg::new_, str("true"), save::later);
    tbl_messages.set(row, msg::type, type, save::now);
    return row;
}

int create_message_from_file(int owner, const str& type, const str& file, const str& from, const str& to,
                             const str& callid)
{
    const int row = tbl_messages.new_row(false);
    const str name = file.left(1) == "." ? format("%s/%s%d%s", format_arg_cstr("recordings"),
                                                     format_arg_cstr("msg"), format_arg_int(row), format_arg_str(file))
                                           : file;
    const str owner_text(owner, 0);
    tbl_messages.set(row, msg::user, owner_text, save::later);
    tbl_messages.set(row, msg::dest, owner_text, save::later);
    tbl_messages.set(row, msg::from, from, save::later);
    tbl_messages.set(row, msg::to, to, save::later);
    tbl_messages.set(row, msg::did, name_addr(to).get_uri().get_user_or_number(), save::later);
    tbl_messages.set(row, msg::start, format_seconds_ms(time_ms::now()), save::later);
    tbl_messages.set(row, msg::filename, name, save::later);
    tbl_messages.set(row, msg::new_, str("true"), save::later);
    tbl_messages.set(row, msg::callid, callid, save::later);
    tbl_messages.set(row, msg::type, type, save::now);
    return row;
}

int copy_message(int target, int source, bool keep_callid, const str& delcopy)
{
    const int row = tbl_messages.new_row(false);
    tbl_messages.set(row, msg::user, str(target, 0), save::later);
    for (const str* column : {&msg::dest, &msg::from, &msg::start, &msg::duration, &msg::filename, &msg::mp3,
                              &msg::new_, &msg::urgent, &msg::type, &msg::comment, &msg::avail})
        tbl_messages.set(row, *column, tbl_messages.get(source, *column), save::later);
    tbl_messages.set(row, msg::delcopy, delcopy, save::later);
    const str callid = tbl_messages.get(source, msg::callid);
    tbl_messages.set(row, msg::callid,
                     keep_callid ? callid : format("%s#%d", format_arg_str(callid), format_arg_int(target)),
                     save::later);
    tbl_messages.save_row(row, false);
    return row;
}

void delete_message(int message)
{
    if (!tbl_messages.row_exists(message))
        return;
    const str filename = tbl_messages.get(message, msg::filename);
    const str mp3 = tbl_messages.get(message, msg::mp3);
    const str state = tbl_messages.get(message, msg::new_);
    const int domain = get_account_domain(tbl_messages.get(message, msg::user).to_int());
    tbl_messages.delete_row(message);
    if (!filename.is_empty() && state != "permanent")
        check_references(domain, filename, mp3);
}

void check_references(int domain, const str& file, const str& companion)
{
    ctrl_run_mutex.must_own("check_references", 0);
    if (tbl_messages.find_first(msg::filename, file) != 0)
        return;
    delete_confined_media_file(domain, file);
    if (!companion.is_empty())
        delete_confined_media_file(domain, companion);
}

int fax_file_grace_ms = 30000;

namespace {

// The fax messages waiting for their file, by row, with the start of the
// row they were armed for: a row number used again since is another
// message.
struct fax_wait {
    std::unique_ptr<timeout> timer;
    str start;
    int call = 0;  // the call that ended
};

std::map<int, fax_wait>& fax_waits()
{
    static std::map<int, fax_wait> waits;
    return waits;
}

void fax_wait_ended(int message)
{
    auto found = fax_waits().find(message);
    if (found == fax_waits().end())
        return;
    const str start = found->second.start;
    const int call = found->second.call;
    fax_waits().erase(found);
    if (!tbl_messages.row_exists(message) || tbl_messages.get(message, msg::start) != start ||
        tbl_messages.get(message, msg::type) != "fax" || !tbl_messages.get(message, msg::avail).is_empty())
        return;
    // Another mailbox call still receiving into the row (its number taken
    // again by a fax that came after) keeps it: its own end looks again.
    for (const int other : tbl_cobjs.find_all_2col(col::cobjs::type, str("mailbox"), col::cobjs::i4,
                                                   decimal_key(message)))
        if (other != call)
            return;
    const int owner = tbl_messages.get(message, msg::user).to_int();
    PBX_LOG_DOMAIN(fac_app, 4, get_account_domain(owner), "No FAX was received for message %d of %s, removing it",
                   format_arg_int(message), format_arg_str(get_account_name(owner)));
    delete_message(message);
}

}  // namespace

void drop_fax_message_unless_written(int message, int call, int delay_ms)
{
    if (!tbl_messages.row_exists(message) || tbl_messages.get(message, msg::type) != "fax" ||
        !tbl_messages.get(message, msg::avail).is_empty())
        return;
    fax_wait& wait = fax_waits()[message];
    if (!wait.timer)
        wait.timer = std::make_unique<timeout>();
    wait.start = tbl_messages.get(message, msg::start);
    wait.call = call;
    wait.timer->callback(job_queue, ms_to_ns(delay_ms), callback_argument(fax_wait_ended, message));
}

bool message_has_flag(int message, const str& word)
{
    return flag_set(message).count(word) > 0;
}

void set_message_flag(int message, const str& word)
{
    std::set<str> words = flag_set(message);
    words.insert(word);
    store_flag_set(message, words);
}

void clear_message_flag(int message, const str& word)
{
    std::set<str> words = flag_set(message);
    words.erase(word);
    store_flag_set(message, words);
}

bool is_message_copy(int row, int message)
{
    const str callid = tbl_messages.get(message, msg::callid);
    return row == message || (!callid.is_empty() && tbl_messages.get(row, msg::callid) == callid &&
                              tbl_messages.get(row, msg::dest) == tbl_messages.get(message, msg::dest));
}

void mark_copies_heard(int message)
{
    const str callid = tbl_messages.get(message, msg::callid);
    const resultset rows = callid.is_empty() ? resultset() : tbl_messages.find_all(msg::callid, callid);
    for (int row : rows) {
        if (!is_message_copy(row, message))
            continue;
        tbl_messages.set(row, msg::new_, str("false"), save::now);
        update_mwi_state(tbl_messages.get(row, msg::user).to_int());
    }
}

void delete_message_copies(int message)
{
    const str callid = tbl_messages.get(message, msg::callid);
    if (callid.is_empty())
        return;
    const resultset rows = tbl_messages.find_all(msg::callid, callid);
    for (int row : rows) {
        if (row == message || !is_message_copy(row, message))
            continue;
        const int user = tbl_messages.get(row, msg::user).to_int();
        delete_message(row);
        update_mwi_state(user);
    }
}

bool copy_message_to_mailbox(int target, int owner, int message, const str& number)
{
    const str type = tbl_users.get(target, col::users::type);
    // A group's own row is the account's "id".
    const int group = tbl_users.get(target, col::users::id).to_int();
    str members;
    if (type == "extensions") {
        members = number;
    } else if (type == "acds") {
        members = tbl_acds.get(group, col::acds::all_agents);
    } else if (type == "hunts") {
        for (const str* stage : {&col::hunts::st1_ext, &col::hunts::st2_ext, &col::hunts::st3_ext}) {
            const str names = tbl_hunts.get(group, *stage);
            if (names.is_empty())
                continue;
            if (!members.is_empty())
                members.append_char(' ');
            members.append(names);
        }
    }
    if (members.is_empty())
        return false;
    const int domain = get_account_domain(owner);
    std::set<int> done;
    for (const str& member : str_split_list(members, ' ')) {
        const int account = member.is_empty() ? 0 : find_account(domain, member);
        if (account == 0 || !is_extension(account) || done.count(account))
            continue;
        done.insert(account);
        // A source whose audio cannot be read would give a silent voicemail
        // that looks delivered: that member gets no copy.
        const str source_file = tbl_messages.get(message, msg::filename);
        const str audio = path_is_confined(source_file) ? read_file(source_file, true) : str();
        if (audio.is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Copy of message %d to user %s: cannot read %s, no copy made",
                           format_arg_int(message), format_arg_str(get_account_address(account)),
                           format_arg_str(source_file));
            continue;
        }
        const int row = tbl_messages.new_row(false);
        const str wav = format("recordings/msg%d.wav", format_arg_int(row));
        const str source_mp3 = tbl_messages.get(message, msg::mp3);
        str mp3, mp3_audio;
        if (!source_mp3.is_empty()) {
            mp3 = format("recordings/msg%d.mp3", format_arg_int(row));
            if (path_is_confined(source_mp3))
                mp3_audio = read_file(source_mp3, true);
        }
        // write_file goes through a temporary name and a rename. Written
        // before the row is filled and saved: a copy whose sound could not
        // be written (a full disk) would reach its owner as a lamp and a
        // mail for a message that plays nothing.
        if (!write_file(audio, wav)) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Copy of message %d to user %s: cannot write %s, no copy made",
                           format_arg_int(message), format_arg_str(get_account_address(account)),
                           format_arg_str(wav));
            tbl_messages.delete_row(row);
            continue;
        }
        notify_file_changed(get_account_domain(account));
        if (!mp3.is_empty() && !mp3_audio.is_empty()) {
            if (write_file(mp3_audio, mp3))
                notify_file_changed(get_account_domain(account));
            else
                mp3 = str();
        }
        tbl_messages.set(row, msg::user, str(account, 0), save::later);
        for (const str* column : {&msg::dest, &msg::from, &msg::start, &msg::duration})
            tbl_messages.set(row, *column, tbl_messages.get(message, *column), save::later);
        tbl_messages.set(row, msg::filename, wav, save::later);
        tbl_messages.set(row, msg::mp3, mp3, save::later);
        tbl_messages.set(row, msg::new_, str("true"), save::later);
        tbl_messages.set(row, msg::urgent, tbl_messages.get(message, msg::urgent), save::later);
        tbl_messages.set(row, msg::delcopy, tbl_messages.get(message, msg::delcopy), save::later);
        // Its sound is written above, not by the media side: no written-file
        // report will come for it. Marked as a recording's row is once its
        // file is written, so that moving the copy on to another mailbox
        // mails it there instead of waiting for that report.
        tbl_messages.set(row, msg::avail, str("true"), save::later);
        tbl_messages.set(row, msg::type, str("vmail"), save::now);
        send_voicemail_message(row);
        update_mwi_state(account);
        if (type == "extensions" && tbl_messages.row_exists(message))
            schedule_voicemail_callbacks(account);
    }
    return true;
}

voicemail_list list_voicemails(int owner)
{
    voicemail_list out;
    const time_ms now = time_ms::now();
    const resultset rows = tbl_messages.find_all_2col(msg::user, decimal_key(owner), msg::type, str("vmail"));
    const int domain = get_account_domain(owner);
    str new_list, saved_list;
    int number = 1;
    for (int row : rows) {
        const str filename = tbl_messages.get(row, msg::filename);
        // A name that leaves the working directory is never opened: its
        // file counts as missing.
        if (!path_is_confined(filename) || !file_exists(filename)) {
            const int64_t age = message_age(row, now);
            if (age > 3600) {
                PBX_LOG_DOMAIN(fac_app, 5, domain, "Message file %s was removed (age=%d), removing associated message",
                               format_arg_str(filename), format_arg_int64(age));
                const str mp3 = tbl_messages.get(row, msg::mp3);
                if (!mp3.is_empty())
                    delete_confined_media_file(domain, mp3);
                tbl_messages.delete_row(row);
                continue;
            }
        }
        const std::set<str> flags = flag_set(row);
        if (flags.count(str("deleted")))
            continue;
        const str entry = format("%d:%d", format_arg_int(row), format_arg_int(number));
        number++;
        const bool urgent = flags.count(str("urgent")) > 0;
        const bool is_private = flags.count(str("private")) > 0;
        str& list = tbl_messages.get(row, msg::new_) == "false" ? saved_list : new_list;
        if (!list.is_empty())
            list.append_char(' ');
        list.append(entry);
        if (tbl_messages.get(row, msg::new_) == "false") {
            out.saved++;
            out.urgent_saved += urgent;
            out.private_saved += is_private;
        } else {
            out.new_count++;
            out.urgent_new += urgent;
            out.private_new += is_private;
        }
    }
    out.list = new_list;
    if (!new_list.is_empty() && !saved_list.is_empty())
        out.list.append_char(' ');
    out.list.append(saved_list);
    return out;
}

void apply_mailbox_policy(int owner, int room)
{
    str policy = get_account_setting(owner, "mb_policy");
    if (policy.is_empty())
        policy = tbl_domains.get(get_account_domain(owner), col::domains::mb_policy);
    const resultset rows = tbl_messages.find_all(msg::user, decimal_key(owner));
    if (policy.is_integer()) {
        const int64_t days = policy.to_int64();
        const time_ms now = time_ms::now();
        for (int row : rows) {
            // Compared in 64 bits so that a huge day count keeps everything.
            if (days >= 0 && days < int64_t(1) << 40 && message_age(row, now) > days * 86400)
                delete_message(row);
        }
        return;
    }
    if (policy != "room" || room <= 0)
        return;
    std::vector<std::pair<time_ms, int>> by_start;
    for (int row : rows)
        by_start.emplace_back(parse_seconds_ms(tbl_messages.get(row, msg::start)), row);
    std::sort(by_start.begin(), by_start.end());
    for (size_t i = 0; i < by_start.size() && i < size_t(room); i++)
        delete_message(by_start[i].second);
}

int64_t mailbox_size_limit(int owner)
{
    const str own = tbl_extensions.get(tbl_users.get(owner, col::users::id).to_int(), col::extensions::mb_size);
    if (own.is_integer())
        return own.to_int64();
    const str domain = tbl_domains.get(get_account_domain(owner), col::domains::mb_size);
    if (domain.is_integer())
        return domain.to_int64();
    return 999999;
}
