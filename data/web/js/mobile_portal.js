// mobile_portal.htm: the user's page for a phone's small screen: new
// messages, do-not-disturb and forwarding of all calls with one switch
// each, and a call; without a session, the login.
import { rest, session_info, explain, logout } from "./api.js";
import { t, fmt, h, status_line, fill } from "./ui.js";
import { login_page } from "./login.js";
import { read_settings, write_settings } from "./user_settings.js";
import { makecall_page } from "./makecall.js";

const main = document.getElementById("main");
const info = await session_info();
if (info.type !== "user") {
    login_page(main, { only_users: true, title: t("login_app_title"), next: "mobile_portal.htm" });
} else {
    const line = status_line();
    const draw = async () => {
        const [messages, dnd, settings] = await Promise.all([rest("GET", "rest/user/self/messages?api=2"), rest("GET", "rest/user/self/dnd"), read_settings()]);
        const on = dnd.json && dnd.json.state === true;
        const forward = (settings.values || {}).cfa || "";
        const target = h("input", { id: "mobile_cfa", value: forward, inputmode: "tel", "aria-label": t("setting_cfa") });
        fill(main,
            h("h1", {}, fmt("mobile_hello", info.luser)),
            h("div", { class: "tiles" }, h("div", { class: "tile", id: "mobile_messages" }, h("a", { href: "usr_voicemail.htm" },
                h("b", {}, messages.json ? messages.json.new : "–"), h("span", {}, t("user_new_messages"))))),
            h("div", { class: "card" }, h("h2", {}, t("dnd_title")),
                h("button", { type: "button", id: "mobile_dnd", class: on ? "danger" : "", onclick: async () => {
                    line.busy();
                    const shown = explain(await rest("POST", "rest/user/self/dnd", { state: !on, reason: "", expires: "" }));
                    await draw();
                    line.show(shown.ok ? t(on ? "dnd_now_off" : "dnd_now_on") : shown);
                } }, on ? t("mobile_dnd_off") : t("mobile_dnd_on"))),
            h("div", { class: "card" }, h("h2", {}, t("setting_cfa")), h("div", { class: "field" }, target),
                h("div", { class: "buttons" }, h("button", { type: "button", id: "mobile_cfa_save", onclick: async () => {
                    line.busy();
                    const shown = await write_settings({ cfa: target.value.trim() });
                    await draw();
                    line.show(shown);
                } }, t("save")))),
            line,
            h("div", { id: "mobile_call" }),
            h("p", {}, h("a", { href: "usr_index.htm" }, t("mobile_full")), " · ",
                h("button", { type: "button", class: "link", id: "logout", onclick: async () => { await logout(); location.replace("mobile_portal.htm"); } }, t("logout"))));
        await makecall_page(document.getElementById("mobile_call"));
    };
    await draw();
}
