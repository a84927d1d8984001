// usr_password.htm: the user's web password and mailbox PIN (the settings
// web_pass and mb_pin of rest/domain/self/account/self/user_settings).
import { session_info } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form } from "./ui.js";
import { write_settings } from "./user_settings.js";

start_page("user", async (session, main) => {
    const info = await session_info();
    const password = form(t("pw_web_title"), [
        { name: "password", label: t("admin_password_new"), type: "password", autocomplete: "new-password", required: true,
          help: fmt("pw_policy", info.password_policy || "") },
        { name: "again", label: t("admin_password_again"), type: "password", autocomplete: "new-password", required: true },
    ], t("pw_web_button"), async (values, element) => {
        if (values.password === "")
            return { ok: false, message: t("password_empty") };
        if (values.password !== values.again)
            return { ok: false, message: t("password_mismatch") };
        const shown = await write_settings({ web_pass: values.password }, ["web_pass"]);
        if (shown.ok)
            element.reset();
        return shown.ok ? { ok: true, message: t("pw_web_done") } : shown;
    });
    password.id = "web_password";
    const pin = form(t("pw_pin_title"), [
        { name: "mb_pin", label: t("setting_mb_pin"), type: "password", inputmode: "numeric", autocomplete: "off", required: true,
          help: fmt("pw_pin_help", info.pinlength || 4) },
    ], t("save"), async (values, element) => {
        if (!/^[0-9]+$/.test(values.mb_pin))
            return { ok: false, message: t("pw_pin_digits") };
        const shown = await write_settings({ mb_pin: values.mb_pin }, ["mb_pin"]);
        if (shown.ok)
            element.reset();
        return shown;
    });
    pin.id = "mailbox_pin";
    main.append(h("div", { class: "grid" }, password, pin));
});
