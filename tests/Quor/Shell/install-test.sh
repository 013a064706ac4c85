#!/bin/bash
# make install-files and make uninstall in a temporary prefix, with a recording xdg-mime on PATH.
# Arguments: the source folder and the build folder.
set -euo pipefail
source_dir=$1
build_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
mkdir -p "$tmp/tools" "$tmp/config"
cat >"$tmp/tools/xdg-mime" <<'TOOL'
#!/bin/bash
# Records the call and writes the association where the real tool would.
echo "$*" >>"$XDG_MIME_CALLS"
if [ "$1" = default ]; then
  printf '[Default Applications]\n%s=%s\n' "$3" "$2" >>"$XDG_CONFIG_HOME/mimeapps.list"
fi
TOOL
chmod +x "$tmp/tools/xdg-mime"
export PATH="$tmp/tools:$PATH" XDG_CONFIG_HOME="$tmp/config" XDG_MIME_CALLS="$tmp/calls"
fail() { echo "FAIL: $*" >&2; exit 1; }

make -s -C "$source_dir" install-files PREFIX="$prefix" BUILD="$build_dir" >"$tmp/out"
[ -x "$prefix/bin/Velaquor" ] || fail "no executable in the prefix"
cmp -s "$prefix/bin/Velaquor" "$build_dir/Quor/Velaquor" || fail "the executable is not the built one"
entry=$prefix/share/applications/velaquor.desktop
[ -f "$entry" ] || fail "no desktop entry"
[ "$(stat -c %a "$entry")" = 644 ] || fail "desktop entry mode $(stat -c %a "$entry")"
grep -qx 'MimeType=x-scheme-handler/velaquor;' "$entry" || fail "no URL scheme in the entry"
grep -qx 'Exec=Velaquor %u' "$entry" || fail "the entry does not pass the URL"
grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
[ "$(cat "$tmp/calls")" = "default velaquor.desktop x-scheme-handler/velaquor" ] || fail "xdg-mime: $(cat "$tmp/calls")"
grep -q 'x-scheme-handler/velaquor=velaquor.desktop' "$tmp/config/mimeapps.list" || fail "not registered"

make -s -C "$source_dir" uninstall PREFIX="$prefix" >/dev/null
[ ! -e "$prefix/bin/Velaquor" ] || fail "uninstall left the executable"
[ ! -e "$entry" ] || fail "uninstall left the desktop entry"
! grep -q 'x-scheme-handler/velaquor' "$tmp/config/mimeapps.list" || fail "uninstall left the association"
grep -q 'Default Applications' "$tmp/config/mimeapps.list" || fail "uninstall removed more than its line"

# Without xdg-mime the install still works and says what it could not do.
mkdir -p "$tmp/bare"
for tool in install sed stat cmp grep cat make bash rm mkdir sh; do ln -sf "$(command -v $tool)" "$tmp/bare/$tool"; done
PATH="$tmp/bare" make -s -C "$source_dir" install-files PREFIX="$prefix" BUILD="$build_dir" >"$tmp/out2"
grep -q 'xdg-mime not found' "$tmp/out2" || fail "no word about the missing xdg-mime"
[ -x "$prefix/bin/Velaquor" ] || fail "no executable without xdg-mime"
echo "install and uninstall: ok"
