#pragma once
// What an account's phones and live registrations are told when its
// settings change. Placeholders until the registrar and provisioning exist
// (SEAMS.md): each counts its calls and sends nothing.
#include <cstdint>

// Asks the account's phones to fetch their configuration again.
void resync_account_phones(int account);
// Posts the account's current credentials for each live registration.
void send_account_credentials(int account);

struct account_phones_seam_record {
    int64_t resyncs = 0;
    int64_t credentials_sent = 0;
    int last_account = 0;
};
extern account_phones_seam_record account_phones_seam;
