# shellcheck shell=bash disable=SC2154
# set_value SECTION NAME VALUE: sets NAME=VALUE in a section of the site's config.dat (CR LF lines),
# adding it when missing, as an edit by hand with the service stopped would (sourced; needs site).
set_value() {
  python3 - "$site/config.dat" "$1" "$2" "$3" <<'PY'
import sys
path, section, name, value = sys.argv[1:]
lines = open(path, newline='').read().replace('\r\n', '\n').split('\n')
start = lines.index('[' + section + ']')
end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith('[')), len(lines))
for i in range(start + 1, end):
    if lines[i].split('=', 1)[0] == name:
        lines[i] = name + '=' + value
        break
else:
    lines.insert(start + 1, name + '=' + value)
open(path, 'w', newline='').write('\r\n'.join(lines))
PY
}
