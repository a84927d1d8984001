// Placeholders; see csta_dialog_notify.h and SEAMS.md.
#include "services/csta_dialog_notify.h"

#include "core/recent_list.h"

csta_dialog_notify_record csta_dialog_notify_seam;

void csta_notify_extension(int account, const dialog_list&)
{
    keep_recent(csta_dialog_notify_seam.extensions);
    csta_dialog_notify_seam.extensions.push_back(account);
}

void csta_notify_ivrnode(int account, const dialog_list&)
{
    keep_recent(csta_dialog_notify_seam.ivrnodes);
    csta_dialog_notify_seam.ivrnodes.push_back(account);
}
