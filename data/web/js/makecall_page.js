// makecall.htm: click-to-dial, in the frame of the user's pages when
// logged in.
import { start_page } from "./pbx.js";
import { session_info } from "./api.js";
import { makecall_page } from "./makecall.js";

const info = await session_info();
if (info.type === "user")
    start_page("user", (session, main) => makecall_page(main));
else
    makecall_page(document.getElementById("main"));
