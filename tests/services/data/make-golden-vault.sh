#!/usr/bin/env bash
# Builds golden-vault.encrypted with the openssl command line only, independently of Orvelle's code:
# PBKDF2-HMAC-SHA256 (10 000 iterations) -> 256-bit key, PKCS#7 padding by hand, AES-256-CTR.
# The committed outputs are test data; rerunning gives the same files (salt and IV are fixed here).
set -euo pipefail
cd "$(dirname "$0")"

password='correct horse ☃ battery'
salt_hex=000102030405060708090a0b0c0d0e0f
iv_hex=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff

# The document, compact JSON with non-ASCII text and an unknown field (no newline at the end).
printf '%s' '{"hosts":[{"id":"1700000000000","name":"Ünïcode ☃ host","hostname":"10.0.0.1","port":22,"username":"root","label":"All","authMethod":"password","createdAt":1700000000000,"updatedAt":1700000000000,"password":"p@ss word ","futureField":{"x":[1,2,3]}}],"savedSnips":[],"sshKeys":[],"deletedIds":{"sshKeys":[],"hosts":["1600000000000"],"snips":[]},"settings":{"defaultTerminalTheme":"dark","autoConnectTimeout":30},"createdAt":1700000000000}' > golden-vault.expected.json

key_hex=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$password" \
  -kdfopt "hexsalt:$salt_hex" -kdfopt iter:10000 PBKDF2 | tr -d ':\n' | tr 'A-F' 'a-f')

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp golden-vault.expected.json "$scratch/plain"
length=$(stat -c %s "$scratch/plain")
pad=$((16 - length % 16))
for _ in $(seq "$pad"); do printf "\\x$(printf '%02x' "$pad")" >> "$scratch/plain"; done

openssl enc -aes-256-ctr -nosalt -K "$key_hex" -iv "$iv_hex" -in "$scratch/plain" -out "$scratch/cipher"

salt_b64=$(printf '%s' "$salt_hex" | xxd -r -p | base64 -w0)
iv_b64=$(printf '%s' "$iv_hex" | xxd -r -p | base64 -w0)
cipher_b64=$(base64 -w0 < "$scratch/cipher")
printf '{"salt":"%s","data":"%s:%s","version":1,"createdAt":1700000000000,"lastModified":1700000000001}' \
  "$salt_b64" "$iv_b64" "$cipher_b64" > golden-vault.encrypted
printf '%s' "$password" > golden-vault.password
