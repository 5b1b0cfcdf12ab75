#!/usr/bin/env bash
# Installs a built tree into a scratch root, as a package would under /usr, and checks that the
# desktop sees a well-formed application: every expected file in its standard place, the desktop
# entry and AppStream metainfo valid, and the pieces naming each other (binary, icon, desktop id,
# media types, version) consistently.
#   install_check.sh BUILD_DIR             install BUILD_DIR with cmake --install and check it
#   install_check.sh --tree ROOT VERSION   check a root already filled (an unpacked package)
# Exits 0 when all holds, 1 on the first failed check, 77 when a checking tool is missing.
# CMAKE names the cmake to install with (default: cmake on PATH).
set -euo pipefail

app=tavrin-pictor-view
app_id=com.example.TavrinPictorView
icon_sizes=(16 22 24 32 48 64 128 256)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
usage() {
    echo "usage: install_check.sh BUILD_DIR | install_check.sh --tree ROOT VERSION" >&2
    exit 2
}

cmake=${CMAKE:-cmake}
for tool in "$cmake" desktop-file-validate appstreamcli python3; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is missing (Debian: desktop-file-utils, appstream, python3)" >&2
        exit 77
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --tree ]; then
    [ $# -eq 3 ] || usage
    root=$2
    version=$3
else
    [ $# -eq 1 ] || usage
    build=$1
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
    root=$work/root
    DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1 || {
        cat "$work/install.log" >&2
        fail "cmake --install failed"
    }
fi
usr=$root/usr

expected=(
    "bin/$app"
    "share/applications/$app.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app.svg"
    "share/man/man1/$app.1.gz"
    "share/doc/$app/copyright"
    "share/doc/$app/changelog.gz"
)
for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app.png")
done
# The GraphicsMagick module, in the program's library folder (lib, or lib/<architecture>).
module=$(cd "$usr" && find lib -path "*/$app/$app-magick.so" -print -quit 2>/dev/null || true)
[ -n "$module" ] || fail "not installed: the GraphicsMagick module under /usr/lib"
expected+=("$module")
for file in "${expected[@]}"; do
    [ -f "$usr/$file" ] || fail "not installed: /usr/$file"
done
[ -x "$usr/bin/$app" ] || fail "/usr/bin/$app is not executable"

# Anything else installed is worth knowing about, but is somebody's deliberate addition.
(cd "$usr" && find . -type f | sed 's|^\./||' | sort) | while read -r file; do
    printf '%s\n' "${expected[@]}" | grep -qxF "$file" || echo "note: also installed: /usr/$file"
done

# Each hicolor PNG must really be the size its folder says: desktops pick icons by folder.
for size in "${icon_sizes[@]}"; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$app.png
    read -r w h < <(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
print(*(struct.unpack(">II", data[16:24]) if ok else (0, 0)))' "$png")
    [ "$w $h" = "$size $size" ] || fail "$png is ${w}x${h}, not ${size}x${size}"
done

desktop=$usr/share/applications/$app.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app.desktop"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects the metainfo"
# The tree check also proves that the launchable desktop id and the icon are installed.
appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli rejects the installed tree"

python3 - "$usr" "$app" "$app_id" "$version" <<'EOF' || fail "the installed files do not agree"
import configparser, gzip, os, sys
import xml.etree.ElementTree as ET

usr, app, app_id, version = sys.argv[1:]
problems = []

entry = configparser.ConfigParser(interpolation=None, strict=True)
entry.optionxform = str
entry.read(os.path.join(usr, 'share/applications', app + '.desktop'), encoding='utf-8')
d = entry['Desktop Entry']
want = {'Type': 'Application', 'Name': 'Tavrin Pictor View', 'GenericName': 'Picture Browser',
        'Exec': app + ' %f', 'Icon': app, 'Terminal': 'false', 'Categories': 'Graphics;Viewer;'}
for key, value in want.items():
    if d.get(key) != value:
        problems.append(f'desktop entry {key}={d.get(key)!r}, expected {value!r}')
for key in ('Comment', 'Keywords', 'MimeType'):
    if not d.get(key):
        problems.append(f'desktop entry has no {key}')
mime_types = [m for m in d.get('MimeType', '').split(';') if m]

# Every media type must be one Debian's shared-mime-info knows, by its name or an alias, and each
# listed picture kind must be covered by its canonical name.
known = set()
for name in ('/usr/share/mime/types', '/usr/share/mime/aliases'):
    with open(name, encoding='utf-8') as f:
        for line in f:
            known.update(line.split())
# Listing folders would make the program the desktop's default for opening every folder.
if 'inode/directory' in mime_types:
    problems.append('desktop entry lists inode/directory')
for m in mime_types:
    if m not in known:
        problems.append(f'media type {m} is unknown to shared-mime-info')
canonical = {'cur': 'image/x-win-bitmap', 'ico': 'image/vnd.microsoft.icon', 'bmp': 'image/bmp',
             'jpeg': 'image/jpeg', 'gif': 'image/gif', 'pcx': 'image/vnd.zbrush.pcx',
             'png': 'image/png', 'tga': 'image/x-tga', 'wmf': 'image/wmf'}
for kind, m in canonical.items():
    if m not in mime_types:
        problems.append(f'desktop entry misses {m} ({kind.upper()})')

meta = ET.parse(os.path.join(usr, 'share/metainfo', app_id + '.metainfo.xml')).getroot()
if meta.findtext('id') != app_id:
    problems.append(f'metainfo id {meta.findtext("id")!r}, expected {app_id!r}')
launchable = meta.findtext("launchable[@type='desktop-id']")
if launchable != app + '.desktop':
    problems.append(f'metainfo launchable {launchable!r} is not the installed desktop entry')
binaries = [b.text for b in meta.iter('binary')]
for b in binaries:
    if not os.access(os.path.join(usr, 'bin', b), os.X_OK):
        problems.append(f'metainfo provides binary {b}, which is not installed')
if app not in binaries:
    problems.append(f'metainfo does not provide the binary {app}')
for m in (e.text for e in meta.iter('mediatype')):
    if m not in mime_types:
        problems.append(f'metainfo provides {m}, which the desktop entry does not list')
releases = meta.findall('releases/release')
if not releases or releases[0].get('version') != version:
    problems.append(f'newest release in the metainfo is not {version}')

with gzip.open(os.path.join(usr, 'share/man/man1', app + '.1.gz'), 'rt', encoding='utf-8') as f:
    header = f.readline()
if f'"Tavrin Pictor View {version}"' not in header:
    problems.append(f'manual page header {header.strip()!r} does not name version {version}')

with gzip.open(os.path.join(usr, 'share/doc', app, 'changelog.gz'), 'rt', encoding='utf-8') as f:
    top = f.readline()
if not top.startswith(f'{app} ({version}) '):
    problems.append(f'changelog starts with {top.strip()!r}, not version {version}')

for p in problems:
    print('FAIL:', p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

echo "install check passed: ${#expected[@]} files in their places, version $version"
