// usr_index.htm: the user's start page: new messages, forwarding and
// do-not-disturb at a glance, the links to the rest, and the request for
// a new password after a login with a temporary one.
import { rest } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h } from "./ui.js";
import { read_settings } from "./user_settings.js";

function tile(value, label, link, id) {
    return h("div", { class: "tile", id }, h("a", { href: link }, h("b", {}, value), h("span", {}, label)));
}

start_page("user", async (session, main) => {
    const [messages, dnd, settings] = await Promise.all([
        rest("GET", "rest/user/self/messages?api=2"), rest("GET", "rest/user/self/dnd"), read_settings()]);
    const values = settings.values || {};
    if (values.change_password === true)
        main.append(h("p", { class: "status bad card", id: "change_password" }, t("user_change_password"), " ",
            h("a", { href: "usr_password.htm" }, t("nav_password"))));
    const name = [values.first_name, values.display_name].filter((x) => x).join(" ");
    main.append(h("p", { class: "note" }, fmt("user_hello", name || session.luser)));
    const counts = messages.json || {};
    const forwarded = values.cfa ? fmt("user_forward_all", values.cfa)
        : (values.cfb || values.cfn) ? t("user_forward_some") : t("user_forward_none");
    main.append(h("div", { class: "tiles" },
        tile(counts.new ?? "–", t("user_new_messages"), "usr_voicemail.htm", "tile_new"),
        tile(counts.total ?? "–", t("user_all_messages"), "usr_voicemail.htm"),
        tile(dnd.json && dnd.json.state ? t("dnd_short_on") : t("dnd_short_off"), t("dnd_title"), "usr_forward.htm", "tile_dnd"),
        tile(forwarded, t("forward_title"), "usr_forward.htm", "tile_forward")));
    main.append(h("div", { class: "card" }, h("h2", {}, t("user_links")), h("ul", {},
        [["usr_history.htm", "nav_history"], ["usr_srvflags.htm", "nav_srvflags"], ["usr_adrbook.htm", "nav_adrbook"],
         ["makecall.htm", "nav_call"], ["usr_password.htm", "nav_password"]].map(([href, key]) => h("li", {}, h("a", { href }, t(key)))))));
});
