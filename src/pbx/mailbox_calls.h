#pragma once
// What the call handler needs of the voicemail application: the mailbox
// call object that takes a call over, and whether a caller who reaches
// nobody may be offered the account's cell phone.
//
// Placeholders until the mailboxes exist (SEAMS.md): the mailbox start is
// kept for tests (mailbox_calls_seam) and refuses the call as an account
// without a mailbox would; no cell phone is offered.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

class mailbox_call {
public:
    mailbox_call(int call, int leg);
    mailbox_call(const mailbox_call&) = delete;
    mailbox_call& operator=(const mailbox_call&) = delete;
    // With owner access off the caller leaves a message for the call's
    // owning account; option is handed to the mailbox menu.
    void start(bool owner_access, int option);

private:
    int call;
    int leg;
};

// The account has cell numbers, its cell phone may be called for this
// caller now, and its "mb_offer_cell" (else the domain's) is not "false".
bool may_offer_cell_phone(int domain, int account, const str& caller_number);

// "<call> <leg> <owner access 0/1> <option>" per mailbox start.
extern std::vector<str> mailbox_calls_seam;
