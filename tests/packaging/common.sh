# What the package tests share; sourced by deb_test.sh and installer_under_wine.sh.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Judges a check of the windows' launch arguments (the desktop entry's %F,
# "Send to", "Open with", a drop on the program's icon): "launch_check NAME
# STATUS DETAIL", STATUS 0 when the check passed.
launch_check() {
  local name=$1 status=$2 detail=$3
  [[ $status -eq 0 ]] || fail "$name: $detail"
  echo "PASS: $name"
}

# The version the CMake project gave the Linux build: "1.00".
project_version() {
  local line
  line=$("$1/cli/sorvane-cli" --version)
  echo "${line#sorvane-cli }"
}

# Compares every expected copy under EXPECTED with the same path under
# COPIES: "same_copies EXPECTED COPIES WHAT". Prints how many it compared.
same_copies() {
  local expected=$1 copies=$2 what=$3 count=0 file relative
  while IFS= read -r -d '' file; do
    relative=${file#"$expected"/}
    [[ -f "$copies/$relative" ]] || fail "$what: no $relative"
    cmp -s "$file" "$copies/$relative" || fail "$what: $relative differs from the copy expected"
    count=$((count + 1))
  done < <(find "$expected" -type f -print0)
  echo "$count"
}
