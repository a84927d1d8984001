// dom_adrbook.htm: the address book that the whole domain shares.
import { part } from "./api.js";
import { start_page } from "./pbx.js";
import { adrbook_page } from "./adrbook_page.js";

start_page("domain", (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/";
    return adrbook_page(main, {
        list: (search) => base + "adrbook?length=200&page=1" + (search ? "&search=" + encodeURIComponent(search) : ""),
        save: () => base + "adrbook",
        remove: (e) => base + "edit_adrbook/" + encodeURIComponent(e.id),
    });
});
