#!/usr/bin/env bash
# Writes the test certificates into $1: a test CA with a leaf for 127.0.0.1, an
# untrusted CA with its own leaf, and a leaf of the test CA for another name.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
if [[ -s leaf.pem && -s untrusted-leaf.pem && -s wrong-san-leaf.pem ]]; then exit 0; fi

ca() { # name subject
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=$2" -keyout "$1.key" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() { # name ca san
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "Brelvano Test CA"
ca untrusted-ca "Brelvano Untrusted CA"
leaf leaf ca "IP:127.0.0.1,DNS:localhost"
leaf untrusted-leaf untrusted-ca "IP:127.0.0.1,DNS:localhost"
leaf wrong-san-leaf ca "DNS:elsewhere.invalid"
echo "test certificates in $out"
