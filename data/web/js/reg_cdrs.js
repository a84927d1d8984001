// reg_cdrs.htm: the call records and recordings of every domain.
import { start_page } from "./pbx.js";
import { records } from "./records.js";

start_page("admin", (session, main) => records("rest/system/", main, true));
