// reg_settings.htm: the system settings (rest/system/config): every
// setting by its name, secrets as empty fields that take a new value, a
// filter over the names; and the system's music on hold (rest/system/moh).
import { rest } from "./api.js";
import { start_page } from "./pbx.js";
import { t, h } from "./ui.js";
import { settings_editor } from "./settings_editor.js";
import { moh_card } from "./account_page.js";

start_page("admin", async (session, main) => {
    main.append(h("p", { class: "note" }, t("system_settings_help")));
    const editor = settings_editor(t("system_settings"), () => rest("GET", "rest/system/config"),
        (changes) => rest("POST", "rest/system/config", changes), { skip: ["pw_pass"], scope: "system", secrets: true });
    editor.id = "system_settings";
    main.append(editor);
    await editor.ready;
    main.append(await moh_card("rest/system/", true));
});
