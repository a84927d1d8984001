#!/bin/sh
# Makes the certificate fixtures of tests/tls once, with openssl, and writes
# beside each certificate what openssl prints for it (<name>.txt). Run from
# this folder:  sh make_fixtures.sh
# Validity windows run to 2045 or later so the fixtures stay usable.
set -e
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.cnf" <<'CNF'
[ca]
default_ca = ca_section
[ca_section]
dir = WORK
database = WORK/index.txt
new_certs_dir = WORK
serial = WORK/serial
policy = policy_any
default_md = sha256
unique_subject = no
copy_extensions = none
email_in_dn = yes
[policy_any]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
countryName = optional
emailAddress = optional
[req]
distinguished_name = dn
[dn]
[root_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[int_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[int_pathlen0_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[root_pathlen0_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[int_noca_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
[int_nocertsign_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, cRLSign
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
subjectAltName = DNS:leaf.example.com
[san_ext]
basicConstraints = CA:FALSE
subjectAltName = DNS:sip.example.com, DNS:*.example.org, IP:192.0.2.7, IP:2001:db8::5, email:admin@example.com, DNS:example.net
[critical_san_ext]
basicConstraints = CA:FALSE
subjectAltName = critical, DNS:ec.example.com, DNS:www.ec.example.com
[late_ext]
basicConstraints = CA:FALSE
subjectAltName = DNS:late.example.com
CNF
sed -i "s|WORK|$work|g" "$work/ca.cnf"
touch "$work/index.txt"
echo 1000 > "$work/serial"

# sign <csr> <issuer cert> <issuer key> <extensions> <out> <start> <end> [md]
sign() {
    openssl ca -batch -notext -config "$work/ca.cnf" -in "$1" -cert "$2" -keyfile "$3" \
        -extensions "$4" -out "$5" -startdate "$6" -enddate "$7" -md "${8:-sha256}" -preserveDN 2>/dev/null
}
selfsign() {
    openssl ca -batch -notext -config "$work/ca.cnf" -in "$1" -keyfile "$2" -selfsign \
        -extensions "$3" -out "$4" -startdate "$5" -enddate "$6" -preserveDN 2>/dev/null
}
csr() { openssl req -new -key "$1" -subj "$2" -out "$3"; }
rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

start=20200101000000Z
end=20450101000000Z

# RSA root, intermediate, leaf.
rsa root.key; csr root.key "/O=Fixture/CN=Fixture Root" "$work/root.csr"
selfsign "$work/root.csr" root.key root_ext root.pem $start $end
rsa int.key; csr int.key "/O=Fixture/CN=Fixture Intermediate" "$work/int.csr"
sign "$work/int.csr" root.pem root.key int_ext int.pem $start $end
rsa leaf.key; csr leaf.key "/CN=leaf.example.com" "$work/leaf.csr"
sign "$work/leaf.csr" int.pem int.key leaf_ext leaf.pem $start $end

# The same leaf key, expired.
sign "$work/leaf.csr" int.pem int.key leaf_ext leaf_expired.pem 20200101000000Z 20210101000000Z

# An intermediate that is not a CA, and a leaf under it.
rsa noca.key; csr noca.key "/CN=Fixture Not A CA" "$work/noca.csr"
sign "$work/noca.csr" root.pem root.key int_noca_ext int_noca.pem $start $end
csr leaf.key "/CN=under-noca.example.com" "$work/leaf_noca.csr"
sign "$work/leaf_noca.csr" int_noca.pem noca.key leaf_ext leaf_noca.pem $start $end

# An intermediate whose keyUsage lacks keyCertSign, and a leaf under it.
rsa nosign.key; csr nosign.key "/CN=Fixture No Cert Sign" "$work/nosign.csr"
sign "$work/nosign.csr" root.pem root.key int_nocertsign_ext int_nocertsign.pem $start $end
csr leaf.key "/CN=under-nosign.example.com" "$work/leaf_nosign.csr"
sign "$work/leaf_nosign.csr" int_nocertsign.pem nosign.key leaf_ext leaf_nocertsign.pem $start $end

# A root limited to path length 0 above an intermediate: the leaf is refused.
rsa plroot.key; csr plroot.key "/CN=Fixture Pathlen Root" "$work/plroot.csr"
selfsign "$work/plroot.csr" plroot.key root_pathlen0_ext root_pathlen0.pem $start $end
csr int.key "/CN=Fixture Pathlen Intermediate" "$work/plint.csr"
sign "$work/plint.csr" root_pathlen0.pem plroot.key int_ext int_pathlen.pem $start $end
csr leaf.key "/CN=under-pathlen.example.com" "$work/leaf_pl.csr"
sign "$work/leaf_pl.csr" int_pathlen.pem int.key leaf_ext leaf_pathlen.pem $start $end

# MD5 and SHA-1 signed leaves under the intermediate.
csr leaf.key "/CN=md5.example.com" "$work/leaf_md5.csr"
sign "$work/leaf_md5.csr" int.pem int.key leaf_ext leaf_md5.pem $start $end md5 || true
csr leaf.key "/CN=sha1.example.com" "$work/leaf_sha1.csr"
sign "$work/leaf_sha1.csr" int.pem int.key leaf_ext leaf_sha1.pem $start $end sha1

# An RSA leaf with several names of every kind.
rsa san.key; csr san.key "/C=DE/O=Fixture/OU=Voice/CN=sip.example.com" "$work/san.csr"
sign "$work/san.csr" int.pem int.key san_ext rsa_san.pem $start $end

# EC: root, leaf with a critical subjectAltName, leaf signed with SHA-384.
ec ecroot.key; csr ecroot.key "/CN=Fixture EC Root" "$work/ecroot.csr"
selfsign "$work/ecroot.csr" ecroot.key root_ext ec_root.pem $start $end
ec ecleaf.key; csr ecleaf.key "/CN=ec.example.com" "$work/ecleaf.csr"
sign "$work/ecleaf.csr" ec_root.pem ecroot.key critical_san_ext ec_critical_san.pem $start $end
csr ecleaf.key "/CN=sha384.example.com" "$work/ec384.csr"
sign "$work/ec384.csr" ec_root.pem ecroot.key leaf_ext ec_sha384.pem $start $end sha384

# Dates after 2050 (GeneralizedTime) and past 2100.
csr leaf.key "/CN=late.example.com" "$work/late.csr"
sign "$work/late.csr" int.pem int.key late_ext late_2060.pem 20200101000000Z 20600101000000Z
sign "$work/late.csr" int.pem int.key late_ext late_2101.pem 20200101000000Z 21010101000000Z

# Version 1 (no extensions), self-signed.
csr leaf.key "/CN=v1.example.com" "$work/v1.csr"
openssl x509 -req -in "$work/v1.csr" -signkey leaf.key -days 9000 -set_serial 0x00ff01 -out v1.pem 2>/dev/null

# Key forms.
openssl pkey -in leaf.key -traditional -out leaf_pkcs1.key
openssl pkey -in leaf.key -out leaf_pkcs8.key
openssl pkey -in ecleaf.key -traditional -out ecleaf_sec1.key 2>/dev/null || openssl ec -in ecleaf.key -out ecleaf_sec1.key 2>/dev/null
openssl pkey -in ecleaf.key -out ecleaf_pkcs8.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384_pkcs8.key

for c in *.pem; do
    openssl x509 -in "$c" -noout -serial -dates -subject -ext subjectAltName > "${c%.pem}.txt" 2>/dev/null || true
done
rm -f root.key plroot.key ecroot.key noca.key nosign.key int.key san.key leaf.key ecleaf.key
