#!/usr/bin/env bash
# setup.sh's package step, against fake apt-get, dpkg-query, sudo, id, node
# and npm: which packages it finds missing, and how it installs them (as root
# directly, as a user through one sudo call, never removing anything).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Only these tools and the fakes are on PATH, so the machine's own node, npm
# and sudo stay out of sight.
tools="$tmp/tools"
mkdir -p "$tools"
for t in bash sh env grep dirname cat chmod; do
    ln -s "$(command -v "$t")" "$tools/$t"
done

write_fakes() {
    local bin="$1" state="$2"
    cat > "$bin/id" <<'EOF'
#!/bin/bash
case "$1" in -u) echo "${FAKE_UID:-1000}" ;; -un) echo someone ;; esac
EOF
    cat > "$bin/sudo" <<EOF
#!/bin/bash
echo "sudo" >> "$state/calls"
exec env FAKE_UID=0 "\$@"
EOF
    cat > "$bin/dpkg-query" <<EOF
#!/bin/bash
grep -qx "\${@: -1}" "$state/installed" 2>/dev/null && printf 'install ok installed'
EOF
    cat > "$bin/apt-get" <<EOF
#!/bin/bash
echo "apt-get uid=\$(id -u) \$*" >> "$state/calls"
[ "\$(id -u)" = 0 ] || exit 100
if [[ " \$* " == *" install "* ]]; then
    for p in "\$@"; do
        case "\$p" in
            -*|install) ;;
            nodejs) echo 18.20.4 > "$state/node-version" ;;
            npm) printf '#!/bin/bash\n' > "$bin/npm"; chmod +x "$bin/npm" ;;
            *) echo "\$p" >> "$state/installed" ;;
        esac
    done
fi
EOF
    cat > "$bin/node" <<EOF
#!/bin/bash
[ -f "$state/node-version" ] || exit 127
v="\$(cat "$state/node-version")"
case "\$1" in -p) echo "\${v%%.*}" ;; --version) echo "v\$v" ;; esac
EOF
    chmod +x "$bin"/*
}

failures=0
# run_case NAME UID INSTALLED NODE NPM SUDO EXPECT_STATUS EXPECT_INSTALL EXPECT_SUDO -- SETUP_ARGS...
#   INSTALLED: Debian packages already there; NODE: version of node or "-";
#   NPM/SUDO: yes or no; EXPECT_INSTALL: packages of the one apt-get install
#   ("-" for none); EXPECT_SUDO: number of sudo calls.
run_case() {
    local name="$1" uid="$2" installed="$3" node="$4" npm="$5" sudo="$6"
    local want_status="$7" want_install="$8" want_sudo="$9"
    shift 10
    local dir="$tmp/case"
    rm -rf "$dir"
    mkdir -p "$dir/bin" "$dir/state"
    write_fakes "$dir/bin" "$dir/state"
    tr ' ' '\n' <<< "$installed" > "$dir/state/installed"
    [ "$node" = - ] || echo "$node" > "$dir/state/node-version"
    [ "$npm" = yes ] || rm "$dir/bin/npm" 2>/dev/null || true
    [ "$npm" = no ] || printf '#!/bin/bash\n' > "$dir/bin/npm"
    chmod +x "$dir"/bin/*
    [ "$sudo" = yes ] || rm "$dir/bin/sudo"
    touch "$dir/state/calls"

    local status=0
    FAKE_UID="$uid" PATH="$dir/bin:$tools" HOME="$dir" \
        bash "$repo/scripts/setup.sh" "$@" > "$dir/out" 2>&1 || status=$?

    local got_install got_sudo problems=()
    got_install="$(sed -n 's/^apt-get uid=[0-9]* .* --no-install-recommends --no-remove //p' "$dir/state/calls")"
    got_sudo="$(grep -c '^sudo$' "$dir/state/calls" || true)"
    [ "$status" -eq "$want_status" ] || problems+=("exit status $status, expected $want_status")
    [ "${got_install:--}" = "$want_install" ] || problems+=("installed '${got_install:--}', expected '$want_install'")
    [ "$got_sudo" -eq "$want_sudo" ] || problems+=("$got_sudo sudo calls, expected $want_sudo")
    if grep -q '^apt-get uid=[1-9]' "$dir/state/calls"; then
        problems+=("apt-get ran without root")
    fi
    if [ "$want_install" != - ] && [ "$(grep -c '^apt-get uid=0 .*update' "$dir/state/calls")" -ne 1 ]; then
        problems+=("no single apt-get update before the install")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok - $name"
    else
        echo "not ok - $name"
        printf '    %s\n' "${problems[@]}"
        sed 's/^/    | /' "$dir/state/calls" "$dir/out"
        failures=$((failures + 1))
    fi
}

#        name                                              uid  installed  node    npm sudo status install       sudo
run_case "root, nothing missing: apt is not run"            0   "a b"      20.20.2 yes no  0      -             0 -- --packages a b
run_case "root: apt-get directly, no sudo"                  0   "a"        20.20.2 yes no  0      "b c"         0 -- --packages a b c
run_case "user: the missing ones through one sudo call"     1000 "a"       20.20.2 yes yes 0      "b c"         1 -- --packages a b c
run_case "user without sudo: stops, installs nothing"       1000 "a"       20.20.2 yes no  1      -             0 -- --packages a b
run_case "a working Node.js with its own npm is kept"       1000 ""        20.20.2 yes yes 0      -             0 -- --packages nodejs npm
run_case "no Node.js: Debian's nodejs and npm"              1000 ""        -       no  yes 0      "nodejs npm"  1 -- --packages nodejs npm
run_case "Node.js 16: Debian's nodejs and npm replace it"   1000 ""        16.20.2 yes yes 0      "nodejs npm"  1 -- --packages nodejs npm
run_case "Node.js 18 without npm: npm only"                 1000 ""        18.20.4 no  yes 0      "npm"         1 -- --packages nodejs npm
run_case "groups: the editor's packages"                    1000 "xauth procps" 20.20.2 yes yes 0      "xvfb dbus-daemon locales-all" 1 -- --for editor
run_case "an unknown group stops before apt"                1000 ""        20.20.2 yes yes 2      -             0 -- --for editor nosuchgroup

if [ "$failures" -ne 0 ]; then
    echo "setup-packages: $failures case(s) failed"
    exit 1
fi
