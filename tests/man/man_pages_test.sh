#!/usr/bin/env bash
# man_pages_test.sh BIN_DIR MAN_DIR GROFF
# Renders each page with every warning on (a warning fails), and checks that each option the
# program's --help (and for devctl each subcommand's) lists appears in the page.
set -u
bin=$1 man=$2 groff=$3
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for page in "$man"/*.[1-8]; do
  warnings=$("$groff" -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): groff warns: $warnings"
done

# program, page, then the argument lists whose --help the page must cover
check() {
  local program=$1 page=$2; shift 2
  [ -f "$man/$page" ] || { fail "no page $page for $program"; return; }
  for words in "$@"; do
    local help
    # shellcheck disable=SC2086
    help=$("$bin/$program" $words --help) || { fail "$program $words --help failed"; continue; }
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
      grep -qE -- "${option}([^a-z-]|$)" "$man/$page" ||
        fail "$page lacks $option (from $program $words --help)"
    done
  done
}

check orbimux orbimux.1 ""
check devmgr devmgr.8 ""
check gpssim gpssim.1 ""
check modemsim modemsim.1 ""
check devctl devctl.1 "" reg map unmap devices cat start stop status serve pty bridge
exit $status
