# Sourced by the planted-case tests of the source checks: `expect WANT PATH LINE`
# writes LINE as the only file under a scratch tree's src/ and framework/, runs
# the check ($check) over that tree and counts a result other than WANT (pass or
# fail) in $failures. The caller ends with `exit $((failures > 0))`.
root=$(mktemp -d)
trap 'rm -rf "$root" "$root.names"' EXIT
failures=0
expect() {
  local want=$1 where=$2 line=$3
  rm -rf "$root/src" "$root/framework"
  mkdir -p "$root/src" "$(dirname "$root/$where")"
  printf '%s\n' "$line" >"$root/$where"
  if "$check" "$root" >/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then echo "expected $want, got $got: $where: $line"; failures=$((failures + 1)); fi
}
