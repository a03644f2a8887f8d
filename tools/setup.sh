#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Quiet when all is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ python3 openssl
    g++-mingw-w64-x86-64-posix
    wine wine64
    # Site-keyed cards: OpenSSL's EVP for the native build, GnuTLS for Wine's bcrypt (AES-GCM),
    # which it loads at run time, and Python's AES-GCM as the tests' independent implementation.
    libssl-dev libgnutls30 python3-cryptography
    nlohmann-json3-dev libstb-dev libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    wixl msitools osslsigncode
    # The bench's plot of tap latencies.
    python3-matplotlib
    # USB card readers under test: the PC/SC daemon, its virtual reader driver, the card emulator
    # that plays the tags, and pyscard for the bridge that the test winscard.dll talks to.
    pcscd vsmartcard-vpcd python3-virtualsmartcard python3-pyscard
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
