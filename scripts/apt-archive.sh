# Sourced: the Debian archive addresses of this machine's apt configuration,
# taken from its sources for this Debian release (deb822 .sources files, then
# sources.list), so that no address is ever written into the project.

# archive_uri [security]: the main archive, or with "security" the security
# archive (the main one's address with "-security" when none is configured).
archive_uri() {
    local want="${1:-main}" codename uri=""
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    # One "URI SUITE" line per address and suite of every source.
    uri="$({
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk 'function flush() { for (i in u) for (j in s) print u[i], s[j]; delete u; delete s }
                 /^[ \t]*$/ { flush(); next }
                 /^URIs:/ { for (i = 2; i <= NF; i++) u[i] = $i }
                 /^Suites:/ { for (i = 2; i <= NF; i++) s[i] = $i }
                 END { flush() }' "$f"
        done
        [ -f /etc/apt/sources.list ] &&
            awk '$1 == "deb" { for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i, $(i + 1); break } }' /etc/apt/sources.list
    } | awk -v want="$want" -v suite="$codename" \
        '($2 == suite "-security") == (want == "security") && index($2, suite) == 1 { print $1; exit }')"
    if [ -z "$uri" ] && [ "$want" = security ]; then
        uri="$(archive_uri)" && uri="${uri%/}-security"
    fi
    if [ -z "$uri" ]; then
        echo "error: no Debian archive address for $codename found in /etc/apt" >&2
        return 1
    fi
    echo "$uri"
}
