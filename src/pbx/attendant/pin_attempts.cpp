// PIN entry by telephone keys and the count of wrong PINs: see the header.
// Both maps belong to the control half (ctrl_run_mutex held).
#include "pbx/attendant/pin_attempts.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_names.h"

namespace {

constexpr uint64_t window_ms = 10 * 60 * 1000;  // wrong PINs counted this long
constexpr uint64_t lock_ms = 15 * 60 * 1000;
constexpr int wrong_per_call = 3;
constexpr size_t wrong_to_lock = 5;
constexpr size_t max_calls = 1024;
constexpr size_t max_accounts = 4096;
// Longer entries are not PINs; the entry ends there as wrong.
constexpr int max_typed = 32;

struct call_entry {
    std::string typed;
    int wrong = 0;
    uint64_t touched = 0;
};

struct account_entry {
    std::deque<uint64_t> failures;  // times of wrong PINs in the window
    uint64_t locked_until = 0;
    uint64_t last = 0;
};

std::map<std::string, call_entry> calls;
std::map<int, account_entry> accounts;

std::string key_of(const str& call_key) { return std::string(call_key.data(), size_t(call_key.length())); }

// Overwrites the typed keys before the memory is given back.
void wipe(std::string& typed)
{
    std::fill(typed.begin(), typed.end(), '\0');
    typed.clear();
}

void drop_call(std::map<std::string, call_entry>::iterator it)
{
    wipe(it->second.typed);
    calls.erase(it);
}

void expire(uint64_t now_ms)
{
    for (auto it = calls.begin(); it != calls.end();) {
        auto next = std::next(it);
        if (now_ms - it->second.touched >= window_ms)
            drop_call(it);
        it = next;
    }
    for (auto it = accounts.begin(); it != accounts.end();) {
        account_entry& a = it->second;
        while (!a.failures.empty() && now_ms - a.failures.front() >= window_ms)
            a.failures.pop_front();
        if (a.failures.empty() && a.locked_until <= now_ms)
            it = accounts.erase(it);
        else
            ++it;
    }
}

template <typename map_type>
void make_room(map_type& m, size_t limit, uint64_t (*stamp)(const typename map_type::mapped_type&))
{
    while (m.size() >= limit) {
        auto oldest = m.begin();
        for (auto it = m.begin(); it != m.end(); ++it)
            if (stamp(it->second) < stamp(oldest->second))
                oldest = it;
        if constexpr (std::is_same_v<typename map_type::mapped_type, call_entry>)
            wipe(oldest->second.typed);
        m.erase(oldest);
    }
}

call_entry& call_of(const str& call_key, uint64_t now_ms)
{
    const std::string key = key_of(call_key);
    auto it = calls.find(key);
    if (it == calls.end()) {
        make_room(calls, max_calls, +[](const call_entry& e) { return e.touched; });
        it = calls.emplace(key, call_entry()).first;
    }
    it->second.touched = now_ms;
    return it->second;
}

// Counts a wrong PIN for the account and locks it at the fifth in the
// window.
void note_failure(int account, uint64_t now_ms)
{
    auto it = accounts.find(account);
    if (it == accounts.end()) {
        make_room(accounts, max_accounts, +[](const account_entry& e) { return e.last; });
        it = accounts.emplace(account, account_entry()).first;
    }
    account_entry& a = it->second;
    a.failures.push_back(now_ms);
    a.last = now_ms;
    if (a.failures.size() < wrong_to_lock)
        return;
    a.failures.clear();
    a.locked_until = now_ms + lock_ms;
    PBX_LOG_DOMAIN(fac_app, 2, get_account_domain(account),
                   "PIN of account %s locked for 15 minutes after 5 wrong entries in 10 minutes",
                   format_arg_str(get_account_name(account)));
}

// Every byte up to the longer length (at least max_typed) is looked at, so
// the time says nothing about where the texts differ.
bool equal_in_fixed_time(const unsigned char* typed, int typed_length, const str& pin)
{
    const int n = std::max({typed_length, pin.length(), max_typed});
    unsigned diff = unsigned(typed_length ^ pin.length());
    for (int i = 0; i < n; i++) {
        const unsigned char t = i < typed_length ? typed[i] : 0;
        diff |= unsigned(t ^ pin.at(i));
    }
    return diff == 0;
}

bool matches_pin(const std::string& typed, const str& pin)
{
    return !pin.is_empty() &&
           equal_in_fixed_time(reinterpret_cast<const unsigned char*>(typed.data()), int(typed.size()), pin);
}

pin_result judge_wrong(const str& call_key, call_entry& entry, int account, uint64_t now_ms)
{
    wipe(entry.typed);
    entry.wrong++;
    note_failure(account, now_ms);
    if (entry.wrong < wrong_per_call)
        return pin_result::wrong;
    drop_call(calls.find(key_of(call_key)));
    return pin_result::wrong_final;
}

}  // namespace

bool pin_equals(const str& typed, const str& pin)
{
    return equal_in_fixed_time(typed.bytes(), typed.length(), pin);
}

void pin_failure(int account, uint64_t now_ms)
{
    expire(now_ms);
    note_failure(account, now_ms);
}

void pin_success(int account)
{
    // Never while locked: a locked PIN is not compared, so it is never right.
    accounts.erase(account);
}

bool is_pin_locked(int account, uint64_t now_ms)
{
    const auto it = accounts.find(account);
    return it != accounts.end() && it->second.locked_until > now_ms;
}

pin_result pin_entry_key(const str& call_key, int account, const str& pin, char key, uint64_t now_ms)
{
    expire(now_ms);
    if (is_pin_locked(account, now_ms)) {
        const auto it = calls.find(key_of(call_key));
        if (it != calls.end())
            drop_call(it);
        return pin_result::locked;
    }
    call_entry& entry = call_of(call_key, now_ms);
    if (key == '#') {
        if (matches_pin(entry.typed, pin)) {
            drop_call(calls.find(key_of(call_key)));
            pin_success(account);
            return pin_result::right;
        }
        return judge_wrong(call_key, entry, account, now_ms);
    }
    if (key < '0' || key > '9')
        return pin_result::incomplete;
    entry.typed.push_back(key);
    const int typed_length = int(entry.typed.size());
    if (typed_length == pin.length() && matches_pin(entry.typed, pin)) {
        drop_call(calls.find(key_of(call_key)));
        pin_success(account);
        return pin_result::right;
    }
    if ((typed_length > 3 && typed_length > pin.length()) || typed_length >= max_typed)
        return judge_wrong(call_key, entry, account, now_ms);
    return pin_result::incomplete;
}

void pin_entry_restart(const str& call_key)
{
    const auto it = calls.find(key_of(call_key));
    if (it != calls.end())
        wipe(it->second.typed);
}

void pin_attempts_clear()
{
    for (auto& [key, entry] : calls)
        wipe(entry.typed);
    calls.clear();
    accounts.clear();
}
