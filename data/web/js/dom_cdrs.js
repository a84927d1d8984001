// dom_cdrs.htm: the call records and recordings of the domain.
import { part } from "./api.js";
import { start_page } from "./pbx.js";
import { records } from "./records.js";

start_page("domain", (session, main) => records("rest/domain/" + part(session.cdomain) + "/", main, false));
