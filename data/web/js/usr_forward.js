// usr_forward.htm: call forwarding (the settings cfa, cfb, cfn and
// cfn_timeout: the number that calls go to, always, when busy, when not
// answered) and do-not-disturb (rest/user/self/dnd).
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, h, form, status_line } from "./ui.js";
import { read_settings, write_settings } from "./user_settings.js";

start_page("user", async (session, main) => {
    const line = status_line();
    main.append(line);
    const { result, values } = await read_settings();
    if (!values) {
        line.show(explain(result));
        return;
    }
    const forwarding = form(t("forward_title"), [
        { name: "cfa", label: t("setting_cfa"), value: values.cfa, inputmode: "tel", help: t("forward_cfa_help") },
        { name: "cfb", label: t("setting_cfb"), value: values.cfb, inputmode: "tel" },
        { name: "cfn", label: t("setting_cfn"), value: values.cfn, inputmode: "tel" },
        { name: "cfn_timeout", label: t("setting_cfn_timeout"), value: values.cfn_timeout, type: "number", min: 0, max: 600,
          help: t("forward_timeout_help") },
    ], t("save"), (changes) => write_settings(changes));
    forwarding.id = "forwarding";

    const dnd = await rest("GET", "rest/user/self/dnd");
    const state = dnd.status === 200 && dnd.json ? dnd.json : { state: false, reason: "", default: "eot", expires: "" };
    const dnd_form = form(t("dnd_title"), [
        { name: "state", label: t("dnd_on"), type: "checkbox", value: state.state },
        { name: "reason", label: t("dnd_reason"), value: state.reason },
        { name: "expires", label: t("dnd_until"), type: "select", value: "",
          options: [["", t("dnd_default")], ["eot", t("dnd_eot")], ["eod", t("dnd_eod")], ["3600", t("dnd_hour")]] },
    ], t("save"), async (changes) => {
        const sent = await rest("POST", "rest/user/self/dnd", { state: changes.state === "true", reason: changes.reason, expires: changes.expires });
        const shown = explain(sent);
        if (!shown.ok)
            return shown;
        const after = await rest("GET", "rest/user/self/dnd");
        const on = after.json && after.json.state === true;
        return on === (changes.state === "true") ? { ok: true, message: on ? t("dnd_now_on") : t("dnd_now_off") }
            : { ok: false, message: t("dnd_not_taken") };
    });
    dnd_form.id = "dnd";
    main.append(h("div", { class: "grid" }, forwarding, dnd_form));
});
