// The frame of every page behind the login: the session (a page of
// another level, or no session at all, goes back to the login), the
// header with the login's name and the logout, the navigation of the
// level, and the place where the page draws itself.
import { session_info, logout, rest } from "./api.js";
import { t, h, fill } from "./ui.js";

const navigation = {
    admin: [
        ["reg_index.htm", "nav_status"], ["reg_domains.htm", "nav_domains"], ["reg_settings.htm", "nav_settings"],
        ["reg_admins.htm", "nav_admins"], ["reg_access.htm", "nav_access"], ["reg_certs.htm", "nav_certs"],
        ["reg_cdrs.htm", "nav_cdrs"], ["reg_backup.htm", "nav_backup"], ["reg_logs.htm", "nav_logs"],
    ],
    domain: [
        ["dom_index.htm", "nav_overview"], ["dom_accounts.htm", "nav_accounts"], ["dom_trunks.htm", "nav_trunks"],
        ["dom_dialplans.htm", "nav_dialplans"], ["dom_adrbook.htm", "nav_adrbook"], ["dom_buttons.htm", "nav_buttons"],
        ["dom_cdrs.htm", "nav_cdrs"],
    ],
    user: [
        ["usr_index.htm", "nav_overview"], ["usr_voicemail.htm", "nav_voicemail"], ["usr_history.htm", "nav_history"],
        ["usr_forward.htm", "nav_forward"], ["usr_srvflags.htm", "nav_srvflags"], ["usr_adrbook.htm", "nav_adrbook"],
        ["makecall.htm", "nav_call"], ["usr_password.htm", "nav_password"],
    ],
};

// level: the pages' level ("admin", "domain" or "user"). A system
// administrator also sees the domain pages of the domain chosen on the
// domains page. draw(session, main) fills the page.
export async function start_page(level, draw) {
    const session = await session_info();
    const allowed = session.type === level || (level === "domain" && session.type === "admin" && session.cdomain);
    if (!allowed) {
        location.replace(session.type === "" ? "welcome.htm" : start_page_of(session.type));
        return;
    }
    const here = location.pathname.replace(/^.*\//, "");
    const links = navigation[level].map(([page, key]) =>
        h("li", {}, h("a", { href: page, "aria-current": page === here ? "page" : null }, t(key))));
    const out = h("button", {
        type: "button", id: "logout", onclick: async () => {
            await logout();
            location.replace("welcome.htm");
        },
    }, t("logout"));
    const who = [h("span", { id: "login_name" }, session.type === "user" ? session.luser + "@" + session.ldomain : (session.cdomain && level === "domain" ? session.cdomain : ""))];
    if (level === "domain" && session.type === "admin")
        who.push(h("a", { href: "reg_domains.htm", id: "back_to_system" }, t("back_to_system")));
    who.push(out);
    const header = h("header", { class: "top" },
        h("a", { class: "brand", href: navigation[level][0][0] }, h("img", { src: "img/logo.svg", alt: "", width: 32, height: 32 }), t("product")),
        h("div", { class: "who" }, who));
    const nav = h("nav", { class: "pages", "aria-label": t("nav_label") }, h("ul", {}, links));
    const main = document.getElementById("main");
    // The parts of the user pages that the system's user permissions
    // (usr_change_webpass, usr_change_adrbook, ...) take away are hidden
    // by the rules of rest/system/css, read before anything is drawn.
    if (level === "user") {
        const rules = await rest("GET", "rest/system/css");
        if (rules.status === 200)
            document.head.append(h("style", { id: "permission_rules" }, rules.text));
    }
    document.body.prepend(header, nav);
    await draw(session, main);
}

export function start_page_of(type) {
    return { admin: "reg_index.htm", domain: "dom_index.htm", user: "usr_index.htm" }[type] || "welcome.htm";
}

// The domain a domain page works on: the session's own (its "cdomain").
export function domain_of(session) {
    return session.cdomain;
}

// Switches the domain that an administrator's session views.
export async function view_domain(name) {
    return rest("POST", "rest/system/session", { name: "domain", value: name });
}

export { fill };
