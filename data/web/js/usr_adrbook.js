// usr_adrbook.htm: the user's own address book (rest/user/self/adrbook),
// shown together with the domain's entries that the user sees; changing
// entries is hidden where the system's usr_change_adrbook is "false".
import { start_page } from "./pbx.js";
import { adrbook_page } from "./adrbook_page.js";

start_page("user", (session, main) => adrbook_page(main, {
    list: (search, page, size) => "rest/user/self/adrbook?page=" + page + "&size=" + size + (search ? "&filter=" + encodeURIComponent(search) : ""),
    save: (id) => "rest/user/self/adrbook" + (id ? "?id=" + encodeURIComponent(id) : ""),
    remove: (e) => "rest/user/self/adrbook?id=" + encodeURIComponent(e.id),
}, "pbx-change-adrbook"));
