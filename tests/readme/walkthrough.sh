#!/usr/bin/env bash
# Runs the README's simulator walk-through as a new user pastes it: every
# indented block of its sections, in order, in one shell that stops at the
# first failing command. Only the programs' folder is swapped for the build
# under test. Usage: walkthrough.sh README BIN_DIR
set -euo pipefail
readme=$1 bindir=$2

# The sections that run, in order, in one shell: each later one goes on
# from where the one before it left the shell.
script=
for section in "## Trying it with the simulator" "## Servicing many boxes"; do
  part=$(awk -v head="$section" '
    $0 == head { inside = 1; next }
    inside && /^## / { exit }
    inside && /^    / { print substr($0, 5) }
  ' "$readme")
  [ -n "$part" ] || { echo "walkthrough: no code under \"$section\" in $readme" >&2; exit 1; }
  script+="$part"$'\n'
done
grep -q 'build/release/bin' <<<"$script" ||
  { echo "walkthrough: the blocks no longer name build/release/bin" >&2; exit 1; }
script=${script//\$PWD\/build\/release\/bin/$bindir}

# The checkout must stay as it was: nothing the walk-through writes lands in it.
root=$(cd "$(dirname "$readme")" && pwd)
before=$(git -C "$root" status --porcelain --ignored 2>/dev/null | grep -v '^!! build/' || true)

# Boxes and windows left by a failing step are ended, not left running.
cleanup='status=$?; set +e; [ -n "${QIR_PREFIX:-}" ] && "$bin/boxsim" detach --all >/dev/null 2>&1;
  [ -n "${lineutil:-}" ] && kill "$lineutil" 2>/dev/null;
  [ -n "${station:-}" ] && kill "$station" 2>/dev/null; exit $status'
(cd "$root" && bash -c "set -euo pipefail; trap '$cleanup' EXIT; set -x; $script") </dev/null

after=$(git -C "$root" status --porcelain --ignored 2>/dev/null | grep -v '^!! build/' || true)
if [ "$before" != "$after" ]; then
  echo "walkthrough: the checkout changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "walkthrough: every block ran"
