#pragma once
// The CSeq table: the CSeq numbers of the requests the server half sends,
// one counter per dialog key. The key is the Call-ID alone for an empty
// tag, else the Call-ID, a blank and the local tag (the From tag of the
// requests sent). Server half, srv_run_mutex held.
#include <cstdint>
#include <map>

#include "core/str.h"

struct cseq_entry {
    uint32_t next_number = 0;
    uint32_t invite_number = 0;  // last INVITE's number; 0 until one is sent
    bool port_dialog = false;    // a call port's or recording leg's dialog
};

// A dialog's key as its two parts, for a look-up that makes no key text.
struct cseq_dialog {
    const str& call_id;
    const str& tag;
};

// The keys in the order of their bytes (unsigned, a prefix first); a key
// and a dialog compare as the key and the dialog's key text would.
struct cseq_key_less {
    using is_transparent = void;
    bool operator()(const str& a, const str& b) const;
    bool operator()(const str& key, const cseq_dialog& dialog) const;
    bool operator()(const cseq_dialog& dialog, const str& key) const;
};

using cseq_map = std::map<str, cseq_entry, cseq_key_less>;
extern cseq_map& cseq_table;

str cseq_key(const str& call_id, const str& tag);
// Opens a dialog key with a random start below 32768; an existing entry is
// kept as it is.
void add_cseq_entry(const str& call_id, const str& tag, bool port_dialog);
// The number of a new request: ACK and CANCEL take the last INVITE's,
// every other method the next one (an INVITE is remembered). An unknown key
// gives a random number that is not remembered (NOTIFY logs it).
int32_t next_cseq(const str& method, const str& call_id, const str& tag);
// What next_cseq would give, changing nothing; 0 for an unknown key.
int32_t peek_cseq(const str& method, const str& call_id, const str& tag);
// Moves the entry of one tag to the other, replacing what is there.
void rename_cseq_entry(const str& call_id, const str& old_tag, const str& new_tag);
void erase_cseq_entry(const str& call_id, const str& tag);
