#!/usr/bin/env bash
# package_deb.sh <build folder> <work folder> <version> <screenshot checker>
# Builds the Debian package, checks what it holds and depends on, installs it
# with apt-get, runs the installed kestrin headless as an ordinary user and
# removes the package again. Exit code 77: the package cannot be installed here.
set -euo pipefail
build="$1" work="$2" version="$3" checker="$4"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"; echo "package_deb: cpack failed" >&2; exit 1; }
deb=$(ls "$work"/out/kestrin_"$version"_*.deb)
echo "package: $deb"

fail() { echo "package_deb: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt5widgets5 libqt5opengl5 libopenscenegraph liblog4cpp5 libopenthreads; do
  [[ "$depends" == *"$needed"* ]] || fail "the package does not depend on $needed"
done
[[ "$depends" != *tessar* ]] || fail "the package depends on its own libraries"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/kestrin ./usr/share/applications/kestrin.desktop \
            ./usr/share/icons/hicolor/256x256/apps/kestrin.png ./usr/share/icons/hicolor/scalable/apps/kestrin.svg \
            ./usr/share/kestrin/plugins/gui_layout.xml ./usr/share/kestrin/data/images/tessar_logo.png \
            ./usr/include/tessar/widget/WidgetPlugin.h; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q '/kestrin/plugins/libweather_panel\.so$' <<<"$contents" || fail "the package lacks the shipped plug-ins"
grep -q '/cmake/Kestrin/KestrinConfig\.cmake$' <<<"$contents" || fail "the package lacks the CMake package"
if command -v desktop-file-validate >/dev/null; then
  dpkg-deb -x "$deb" "$work/unpacked"
  desktop-file-validate "$work/unpacked/usr/share/applications/kestrin.desktop" || fail "invalid desktop file"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root (CI runs as root); the package itself was checked"
  exit 77
fi
if dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a kestrin package is installed already; not replacing it"
  exit 77
fi

remove() { env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrin >/dev/null || true; }
trap remove EXIT
env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" ||
  fail "apt-get could not install the package"

# The installed program, from any folder, without the build tree's libraries.
unset LD_LIBRARY_PATH KESTRIN_ROOT KESTRIN_SCENARIO_PATH KESTRIN_DECAL_PATH KESTRIN_IMAGE_PATH
cd /
out=$(/usr/bin/kestrin --version) || fail "the installed kestrin --version failed"
echo "installed kestrin --version: $out"
[ "$out" = "kestrin $version" ] || fail "unexpected version: $out"

# Headless, as an ordinary user who cannot write the installation: the
# scenario root is made in the user's data folder.
home="$work/home"
mkdir -p "$home"
chmod 755 "$work"
chown nobody "$home"
shot="$home/shot.png"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$home" XDG_CONFIG_HOME="$home/.config"
         XDG_DATA_HOME="$home/.local/share" xvfb-run -a -s "-screen 0 1280x1024x24")
run=("${as_user[@]}" /usr/bin/kestrin --frames 20 --size 640x480 --screenshot "$shot")
echo "running: ${run[*]}"
"${run[@]}" || fail "the installed kestrin did not run headless"
"$checker" "$shot" 640 480 || fail "the installed kestrin's screenshot is not a rendered 640x480 frame"
# The main window with the shipped layout: the plug-ins come from the installation.
run=("${as_user[@]}" /usr/bin/kestrin --scenario-gen --frames 10)
echo "running: ${run[*]}"
log=$("${run[@]}" 2>&1) || { echo "$log"; fail "the installed kestrin --scenario-gen did not run headless"; }
echo "$log"
for plugin in Weather Terrain; do
  grep -q "GUI plug-in $plugin loaded from /usr/lib/.*kestrin/plugins/" <<<"$log" ||
    fail "the installed $plugin plug-in was not loaded"
done
[ -d "$home/.local/share/Tessar LLC/Kestrin Testbed/scenarios" ] ||
  fail "the scenario root was not made in the user's data folder"
[ ! -e /usr/share/kestrin/data/scenarios ] || fail "the run wrote into the installation"
echo "package_deb: installed, ran headless and rendered; scenario root in the user's data folder"
