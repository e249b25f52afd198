#!/usr/bin/env bash
# Builds golden-vault-v2.encrypted (vault format version 2, docs/vault-format.md) without Orvelle's code:
# the `argon2` command line (Debian package argon2) for Argon2id, the `openssl` command line for
# HMAC-SHA256 and SHA-256, and Python's `cryptography` package for AES-256-GCM (`openssl enc` has no
# AEAD modes). The document and password are those of golden-vault.encrypted. Salt and nonce are fixed,
# so rerunning gives the same files. golden-vault-v2.keys lists the intermediate values, one per line:
# the Argon2id master key, the encryption key and the key-check value (hex).
set -euo pipefail
cd "$(dirname "$0")"

password=$(cat golden-vault.password)
salt_text='orvelle-v2-salt!' # 16 bytes
nonce_hex=a0a1a2a3a4a5a6a7a8a9aaab
memory_kib=65536 # 2^16 KiB = 64 MiB
iterations=3
lanes=1

hex() { xxd -p | tr -d '\n'; }
hmac() { printf '%s' "$2" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$1" -binary | hex; }

master=$(printf '%s' "$password" | argon2 "$salt_text" -id -t "$iterations" -m 16 -p "$lanes" -l 32 -r)
enc_key=$(hmac "$master" 'orvelle vault v2 encryption key')
key_check=$(hmac "$master" 'orvelle vault v2 key check' | cut -c1-32)

salt_hex=$(printf '%s' "$salt_text" | hex)
# magic "ORV2", KDF 1 (Argon2id), Argon2 version 0x13, memory, iterations (big-endian), lanes,
# cipher 1 (AES-256-GCM), key check; then the first 16 bytes of SHA-256(those 32 bytes || salt || version).
header_start=$(printf '4f525632%02x%02x%08x%08x%02x%02x%s' 1 19 "$memory_kib" "$iterations" "$lanes" 1 "$key_check")
version_hex=00000002
checksum=$(printf '%s%s%s' "$header_start" "$salt_hex" "$version_hex" | xxd -r -p | openssl dgst -sha256 -binary | hex | cut -c1-32)
header="$header_start$checksum"

sealed_b64=$(python3 - "$enc_key" "$nonce_hex" "$header$salt_hex$version_hex" <<'PY'
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, nonce, aad = (bytes.fromhex(a) for a in sys.argv[1:4])
plain = open("golden-vault.expected.json", "rb").read()
print(base64.b64encode(AESGCM(key).encrypt(nonce, plain, aad)).decode())
PY
)

b64() { xxd -r -p | base64 -w0; }
printf '{"salt":"%s","data":"%s:%s:%s","version":2,"createdAt":1700000000000,"lastModified":1700000000001}' \
  "$(printf '%s' "$salt_hex" | b64)" "$(printf '%s' "$header" | b64)" "$(printf '%s' "$nonce_hex" | b64)" \
  "$sealed_b64" > golden-vault-v2.encrypted
printf '%s\n%s\n%s\n' "$master" "$enc_key" "$key_check" > golden-vault-v2.keys
