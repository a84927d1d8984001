#!/bin/sh
# Makes the certificates the TLS engine tests use: a test CA, two RSA server
# certificates for different names, an EC client certificate, and the keys.
# Run once in this folder; the outputs are kept in the repository.
set -e
days=8000
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days -sha256 \
  -subj "/CN=PBX Engine Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
make_leaf() {
  name=$1; subject=$2; san=$3
  openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "$subject"
  printf "subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth,clientAuth\n" "$san" > $name.ext
  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days $days -sha256 -extfile $name.ext
  rm $name.csr $name.ext
}
make_leaf server "/CN=pbx.example.com" "DNS:pbx.example.com,DNS:*.example.org,IP:127.0.0.1"
make_leaf other "/CN=other.example.net" "DNS:other.example.net"
openssl ecparam -name prime256v1 -genkey -noout -out client_ec.key
openssl req -x509 -new -key client_ec.key -out client_ec.pem -days $days -sha256 -subj "/CN=Browser Peer"
# PKCS#1 forms of the RSA keys, as the certificate table stores them.
for k in ca server other; do openssl rsa -in $k.key -traditional -out $k.key 2>/dev/null; done
rm -f ca.srl
