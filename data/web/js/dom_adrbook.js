// dom_adrbook.htm: the address book that the whole domain shares.
import { part } from "./api.js";
import { start_page } from "./pbx.js";
import { adrbook_page } from "./adrbook_page.js";

start_page("domain", (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/";
    return adrbook_page(main, {
        list: (search, page, size) => base + "adrbook?length=" + size + "&page=" + page + (search ? "&search=" + encodeURIComponent(search) : ""),
        save: () => base + "adrbook",
        remove: (e) => base + "edit_adrbook/" + encodeURIComponent(e.id),
        entry: (e) => base + "edit_adrbook/" + encodeURIComponent(e.id),
    });
});
