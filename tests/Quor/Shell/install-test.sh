#!/bin/bash
# make install-files and make uninstall in a temporary prefix, with a recording xdg-mime on PATH; the
# installed control finds and starts the installed application beside it.
# Arguments: the source folder and the build folder.
set -euo pipefail
source_dir=$1
build_dir=$2
tmp=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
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
[ -x "$prefix/bin/VelaquorControl" ] || fail "no control in the prefix"
cmp -s "$prefix/bin/VelaquorControl" "$build_dir/VelaquorControl/VelaquorControl" || fail "the control is not the built one"
icon=$prefix/share/icons/hicolor/scalable/apps/velaquor.svg
[ -f "$icon" ] || fail "no icon"
grep -qx 'Icon=velaquor' "$entry" || fail "the entry names no icon"
grep -qx 'Actions=logo-on;logo-off;' "$entry" || fail "the entry offers no logo actions"
for action in 'logo-on:Turn Logo On:on' 'logo-off:Turn Logo Off:off'; do
  IFS=: read -r id name word <<<"$action"
  section=$(sed -n "/^\[Desktop Action $id\]/,/^\[/p" "$entry")
  grep -qx "Name=$name" <<<"$section" || fail "action $id is not called \"$name\""
  grep -qx "Exec=VelaquorControl $word" <<<"$section" || fail "action $id does not run the control"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
fi

# The installed control finds the installed application beside it: with none running it starts it in the
# background, and the application takes the URL once it has launched.
mkdir -p "$tmp/run" "$tmp/home" "$tmp/sim"
chmod 700 "$tmp/run"
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp/home" VELAQUOR_SIM_DIR="$tmp/sim"
         QT_QPA_PLATFORM=offscreen PULSE_SERVER="unix:$tmp/no-pulse")
[ "$("${run_env[@]}" "$prefix/bin/VelaquorControl" status)" = On ] || fail "status before any run is not On"
"${run_env[@]}" timeout 20 "$prefix/bin/VelaquorControl" off 2>"$tmp/control.err" || fail "the control failed: $(cat "$tmp/control.err")"
app_pid=$(cat "$tmp/run/velaquor/instance.lock" 2>/dev/null || true)
[ -n "$app_pid" ] && [ "$(readlink "/proc/$app_pid/exe")" = "$prefix/bin/Velaquor" ] || fail "the installed Velaquor was not started"
for _ in $(seq 100); do
  [ "$("${run_env[@]}" "$prefix/bin/VelaquorControl" status)" = Off ] && break
  sleep 0.1
done
[ "$("${run_env[@]}" "$prefix/bin/VelaquorControl" status)" = Off ] || fail "the started application did not turn the logo off"
kill -TERM "$app_pid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the started application did not end on SIGTERM"
app_pid=

make -s -C "$source_dir" uninstall PREFIX="$prefix" >/dev/null
[ ! -e "$prefix/bin/Velaquor" ] || fail "uninstall left the executable"
[ ! -e "$entry" ] || fail "uninstall left the desktop entry"
[ ! -e "$prefix/bin/VelaquorControl" ] || fail "uninstall left the control"
[ ! -e "$icon" ] || fail "uninstall left the icon"
! grep -q 'x-scheme-handler/velaquor' "$tmp/config/mimeapps.list" || fail "uninstall left the association"
grep -q 'Default Applications' "$tmp/config/mimeapps.list" || fail "uninstall removed more than its line"

# Without xdg-mime the install still works and says what it could not do.
mkdir -p "$tmp/bare"
for tool in install sed stat cmp grep cat make bash rm mkdir sh; do ln -sf "$(command -v $tool)" "$tmp/bare/$tool"; done
PATH="$tmp/bare" make -s -C "$source_dir" install-files PREFIX="$prefix" BUILD="$build_dir" >"$tmp/out2"
grep -q 'xdg-mime not found' "$tmp/out2" || fail "no word about the missing xdg-mime"
[ -x "$prefix/bin/Velaquor" ] || fail "no executable without xdg-mime"
echo "install and uninstall: ok"
