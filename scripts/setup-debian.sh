#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tavro Server need.
# Idempotent; runs apt-get update only when a package is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config lld
  qt6-base-dev libqt6sql6-sqlite libsqlite3-dev sqlite3 libqt6sql6-psql
  libvmime-dev libzip-dev libsodium-dev libssl-dev libseccomp-dev zipcmp zipmerge ziptool zip
  libgtest-dev cabextract gcab
  postgresql postgresql-client
  xvfb xauth fonts-dejavu-core python3-aiosmtpd openssl ca-certificates
  libreoffice-calc-nogui python3-uno
  eatmydata clang-format llvm acl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
