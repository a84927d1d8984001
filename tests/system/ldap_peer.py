#!/usr/bin/python3
"""A directory client for the LDAP tests, built on python3-ldap3.

filters PORT DN PASSWORD FILTER...: binds, runs each filter as a subtree
search and prints one line per filter: the filter, a tab and the cn values
found, joined by "|" in the order the server sent them.

unbound PORT: searches without any bind and prints the result code.

attrs PORT DN PASSWORD ATTR...: prints "attribute=value" lines of every
entry of the search "(objectClass=*)" asking for those attributes.
"""
import sys

import ldap3


def connect(port, dn=None, password=None):
    server = ldap3.Server("127.0.0.1", port=int(port), get_info=ldap3.NONE, connect_timeout=30)
    if dn is None:
        conn = ldap3.Connection(server, auto_bind=ldap3.AUTO_BIND_NONE, receive_timeout=30)
        conn.open()
        return conn
    return ldap3.Connection(server, user=dn, password=password, auto_bind=ldap3.AUTO_BIND_NO_TLS,
                            receive_timeout=30)


def main():
    mode = sys.argv[1]
    if mode == "filters":
        conn = connect(sys.argv[2], sys.argv[3], sys.argv[4])
        for f in sys.argv[5:]:
            conn.search("dc=x", f, search_scope=ldap3.SUBTREE, attributes=["cn"])
            names = [str(e.entry_dn)[3:] for e in conn.entries]
            print(f + "\t" + "|".join(names))
    elif mode == "unbound":
        conn = connect(sys.argv[2])
        conn.search("dc=x", "(cn=*)", search_scope=ldap3.SUBTREE, attributes=["cn"])
        print("result %d" % conn.result["result"])
    elif mode == "attrs":
        conn = connect(sys.argv[2], sys.argv[3], sys.argv[4])
        conn.search("dc=x", "(objectClass=*)", attributes=sys.argv[5:])
        for e in conn.response:
            if e.get("type") != "searchResEntry":
                continue
            for name, values in e["raw_attributes"].items():
                for v in values:
                    print("%s=%s" % (name, v.decode("utf-8", "replace")))
    else:
        sys.exit("unknown mode " + mode)


main()
