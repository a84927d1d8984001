#pragma once
// What the CSTA monitors of an extension or an IVR node learn when its
// dialog state changed: the stored list is walked as a whole on every call
// and turned into call events (services/csta/csta_events.h), whose de-duplication
// by call id keeps a call in an unchanged state from being reported again.
// Called by the dialog-state computation for a first or changed list.
// Control half, ctrl_run_mutex held.
#include "pbx/presence/dialog_info.h"

// An entry without a Call-ID (do-not-disturb) ends the walk: the calls
// listed after it are not reported while it lasts.
void csta_notify_extension(int account, const dialog_list& list);
void csta_notify_ivrnode(int account, const dialog_list& list);
// Whether the calls above would do anything for the account: it has a
// monitor, or some call id is still kept (a terminated dialog forgets its
// own).
bool csta_watches_dialogs(int account);
