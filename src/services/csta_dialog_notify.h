#pragma once
// What the CSTA monitors of an extension or an IVR node learn when its
// dialog state changed. Control half, ctrl_run_mutex held.
//
// Placeholders until the CSTA server tells its monitors (SEAMS.md): the
// accounts are kept (csta_dialog_notify_seam); no monitor is told.
#include <vector>

#include "pbx/presence/dialog_info.h"

void csta_notify_extension(int account, const dialog_list& list);
void csta_notify_ivrnode(int account, const dialog_list& list);

struct csta_dialog_notify_record {
    std::vector<int> extensions;
    std::vector<int> ivrnodes;
};
extern csta_dialog_notify_record csta_dialog_notify_seam;
