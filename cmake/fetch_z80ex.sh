#!/bin/sh
# Fetches z80ex's Debian source package into DEST and unpacks it there, leaving
# the sources in DEST/z80ex-1.1.21. Uses a private apt configuration with its
# own lists, so the system's package lists are untouched; apt checks the files
# against Debian's signed index, and the tarball is checked once more against
# the hash pinned here. Prints the source folder on success, exits 1 otherwise.
set -eu
dest=${1:?usage: fetch_z80ex.sh DEST}
version=1.1.21
orig_sha256=6f5e521d068a614b41e10180ad4ae45b1bc258ec28c962543feb9078856c2530
src="$dest/z80ex-$version"

if [ -f "$src/z80ex.c" ]; then echo "$src"; exit 0; fi
command -v apt-get >/dev/null 2>&1 || { echo "fetch_z80ex: apt-get not found" >&2; exit 1; }

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
src="$dest/z80ex-$version"
apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
suite=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Debug::NoLocking "true";
CONF
# As root, apt would hand the download to its own user, who cannot write here.
if [ "$(id -u)" = 0 ]; then echo 'APT::Sandbox::User "root";' >>"$apt_dir/apt.conf"; fi
export APT_CONFIG="$apt_dir/apt.conf"
apt-get -qq update >&2
(cd "$dest" && apt-get -qq source --download-only "z80ex=$version-2" >&2)

tarball="$dest/z80ex_$version.orig.tar.gz"
echo "$orig_sha256  $tarball" | sha256sum -c --quiet - >&2
tar -xzf "$tarball" -C "$dest"
[ -f "$src/z80ex.c" ] || { echo "fetch_z80ex: $src/z80ex.c missing after unpacking" >&2; exit 1; }
echo "$src"
