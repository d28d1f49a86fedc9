#!/usr/bin/env bash
# The packages as cpack makes them from this build: the Debian package's files, modes,
# conffile, maintainer scripts, service unit and man pages, its programs run from the
# unpacked tree with the shipped settings file, lintian on it; and the tarball's files.
# Usage: package_test.sh BUILD_DIR VERSION
set -uo pipefail
export LC_ALL=C.UTF-8
build=$1
version=$2
work=$(mktemp -d)
console_pid=
trap '[ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /'
  fi
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$work/vorstal-cli_${version}-1_$(dpkg --print-architecture).deb
tarball=$work/vorstal-${version}-linux-$(uname -m).tar.gz
for f in "$deb" "$tarball"; do
  [ -f "$f" ] || { cat "$work/cpack.log"; echo "FAIL: no $(basename "$f")"; exit 1; }
done

# --- The Debian package's control fields, files and scripts
expect_eq "package name" "vorstal-cli" "$(dpkg-deb -f "$deb" Package)"
expect_eq "package version" "${version}-1" "$(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# Computed from the binaries by dpkg-shlibdeps, beside the user tool the postinst calls.
# vorstal-db brings the database engines' and the broker's client libraries.
for dep in "adduser" "libc6 (>= " "libstdc++6 (>= " "libsqlite3-0 (>= " "libpq5 (>= " "libmosquitto1 (>= "; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done

# Every file with its mode and owner; every folder 0755 root/root.
expected_files="-rw------- root/root ./etc/vorstal/vorstal.ini
-rw-r--r-- root/root ./lib/systemd/system/vorstal-cli@.service
-rw-r--r-- root/root ./usr/share/doc/vorstal-cli/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/vorstal-cli/copyright
-rw-r--r-- root/root ./usr/share/man/man1/gateway-sim.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vorstal-cli.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vorstal-db.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vorstal-report.1.gz
-rwxr-xr-x root/root ./usr/bin/gateway-sim
-rwxr-xr-x root/root ./usr/bin/vorstal-cli
-rwxr-xr-x root/root ./usr/bin/vorstal-db
-rwxr-xr-x root/root ./usr/bin/vorstal-report"
listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
expect_eq "files in the package" "$expected_files" "$(grep -v '^d' <<<"$listing" | sort)"
odd_dirs=$(grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x root/root ')
[ -z "$odd_dirs" ] || fail "folders not 0755 root/root: $odd_dirs"

dpkg-deb -e "$deb" "$work/control"
expect_eq "conffiles" "/etc/vorstal/vorstal.ini" "$(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  expect_eq "$script mode" "755" "$(stat -c %a "$work/control/$script" 2>&1)"
  sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
# The user, and the settings folder and file given to it, kept over upgrades.
for line in "adduser --quiet --system --group --home /nonexistent --no-create-home vorstal" \
  "dpkg-statoverride --update --add vorstal vorstal 0750 /etc/vorstal" \
  "dpkg-statoverride --update --add vorstal vorstal 0600 /etc/vorstal/vorstal.ini" \
  "chown vorstal:vorstal /var/lib/vorstal"; do
  grep -qF -- "$line" "$work/control/postinst" || fail "postinst lacks: $line"
done
grep -qF 'dpkg-statoverride --remove' "$work/control/postrm" || fail "postrm does not remove the overrides on purge"

root=$work/root
dpkg-deb -x "$deb" "$root"
for program in vorstal-cli gateway-sim vorstal-report vorstal-db; do
  sections=$(readelf -S "$root/usr/bin/$program")
  [[ "$sections" != *".symtab"* && "$sections" != *".debug_info"* ]] || fail "$program is not stripped"
  expect_eq "$program --version" "$program $version" "$("$root/usr/bin/$program" --version)"
done

# --- The service unit
unit=$root/lib/systemd/system/vorstal-cli@.service
# Each unit filed in the instance's records folder and stored in the bench's database,
# unless the port's file names another (VORSTAL_DB, read after the default).
for line in \
  "ExecStart=/usr/bin/vorstal-cli --port %i --json --config /etc/vorstal/vorstal.ini --records %S/vorstal/%i/records --db \${VORSTAL_DB} \$VORSTAL_ARGS" \
  "Environment=VORSTAL_DB=%S/vorstal/results.db" \
  "EnvironmentFile=-/etc/vorstal/%i.conf" "User=vorstal" "Group=vorstal" "StandardOutput=journal" \
  "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
  "PrivateDevices=yes" "CapabilityBoundingSet=" "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
  "StateDirectory=vorstal vorstal/%i vorstal/%i/records" "WorkingDirectory=%S/vorstal/%i" \
  "WantedBy=multi-user.target"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks the line: $line"
done
# It must accept gateways from anywhere and reach a broker.
! grep -q '^IPAddressDeny' "$unit" || fail "the unit denies IP addresses"

if command -v systemd-analyze >/dev/null; then
  # The unit as it is, but for the program's path: the package is not installed here.
  mkdir "$work/units"
  sed "s|/usr/bin/vorstal-cli|$root/usr/bin/vorstal-cli|" "$unit" >"$work/units/vorstal-cli@.service"
  if ! verify=$(systemd-analyze verify --man=no "$work/units/vorstal-cli@8800.service" 2>&1) || [ -n "$verify" ]; then
    fail "systemd-analyze verify: $verify"
  fi
  # The sandbox as systemd rates it, 0 (tight) to 10: at most 2 ("OK").
  security=$(systemd-analyze security --offline=yes --threshold=20 "$work/units/vorstal-cli@8800.service" 2>&1) ||
    fail "systemd-analyze security: exposure above 2: $security"
  grep 'Overall exposure' <<<"$security"
else
  echo "SKIP: systemd-analyze is not on this machine; the unit was not verified by systemd"
fi

# The unit's command line, as systemd runs it for an instance, on the unpacked tree.
# Waits for the console started as $console_pid to listen. False, the console ended, when it
# could not: another process took the port first, and the caller tries another.
listening() {
  for _ in $(seq 100); do
    grep -q '测试软件打开TCP服务端口成功' "$work/out" 2>/dev/null && return 0
    kill -0 $console_pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q '测试软件打开TCP服务端口成功' "$work/out" && return 0
  wait $console_pid
  console_pid=
  return 1
}

# The packaged simulator logs in to the console on $port, which must then end with 0.
log_in_and_end() { # WHAT
  printf 'pw-bench-1\n' | "$root/usr/bin/gateway-sim" --password-file - --port "$port" -k 1 -n 1 >"$work/sim" 2>&1 ||
    fail "gateway-sim against $1: $(cat "$work/sim")"
  wait $console_pid
  expect_eq "$1: exit status after the login" "0" "$?"
  console_pid=
}

unit_value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
# The unit's command line for the instance of PORT with the settings file CONFIG, STATE
# standing in for /var/lib (systemd's %S), and the unit's own default database.
exec_start() { # PORT CONFIG STATE
  local line db
  line=$(unit_value ExecStart)
  db=$(unit_value Environment | sed -n 's/^VORSTAL_DB=//p')
  line=${line//\$\{VORSTAL_DB\}/$db}
  line=${line//%S/$3}
  line=${line//%i/$1}
  line=${line//\/etc\/vorstal\/vorstal.ini/$2}
  line=${line//\/usr\/bin\/vorstal-cli/$root/usr/bin/vorstal-cli}
  echo "${line//\$VORSTAL_ARGS/}"
}
# The folders systemd makes for the instance of PORT under STATE, given to the unit's user
# (here nobody when the test runs as root and AS_NOBODY is given).
make_state() { # PORT STATE [AS_NOBODY]
  local dir
  for dir in $(unit_value StateDirectory); do
    mkdir -p "$2/${dir//%i/$1}"
    [ -z "${3:-}" ] || chown nobody:nogroup "$2/${dir//%i/$1}"
  done
}
# What a results database file holds, by SQL.
db_says() { # FILE SQL
  sqlite3 -batch -readonly "$1" "$2" 2>&1
}
config=$work/vorstal.ini
cp -p "$root/etc/vorstal/vorstal.ini" "$config"
state0=$work/state0
# As shipped: no password yet, so the service is refused with the console's own message.
port=$((20000 + RANDOM % 30000))
make_state $port "$state0"
# shellcheck disable=SC2046
timeout 10 $(exec_start $port "$config" "$state0") </dev/null >"$work/out" 2>"$work/err"
expect_eq "the shipped settings file: exit status" "2" "$?"
expect_eq "the shipped settings file: message" "设备密码不能为空
vorstal-cli: no device password: $config holds none, and standard input is no terminal to ask on; store one with vorstal-cli --store-password, or give it with --password-stdin" "$(cat "$work/err")"

# An admin stores a password; the file keeps its comments and stays private.
printf 'pw-bench-1\n' | "$root/usr/bin/vorstal-cli" --store-password --password-stdin --config "$config" 2>"$work/err" ||
  fail "--store-password into the shipped file: $(cat "$work/err")"
expect_eq "stored password file mode" "600" "$(stat -c %a "$config")"
expect_eq "stored password file" \
  "$(sed 's/^password=$/password=pw-bench-1/' "$root/etc/vorstal/vorstal.ini")" "$(cat "$config")"

# Then the service's command line serves a gateway: the packaged simulator logs in.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 12000))
  # Emptied here, not only by the console's redirection, which a background subshell may
  # make after the first look for the listening line: an earlier console's line would pass it.
  : >"$work/out"
  make_state $port "$state0"
  # shellcheck disable=SC2046
  $(exec_start $port "$config" "$state0") --exit-on-online --timeout 20 </dev/null >"$work/out" 2>"$work/err" &
  console_pid=$!
  listening && break
done
log_in_and_end "the service's command line"
grep -q '^{.*"网关dev001连接成功"' "$work/out" || fail "no JSON line of the login: $(cat "$work/out" "$work/err")"
# The unit filed in the instance's records and stored in the bench's database.
grep -q '^{.*"database":"stored".*"event":"verdict"' "$work/out" || fail "the unit was not stored: $(cat "$work/out" "$work/err")"
# The shipped file's refusal above came after the database opened: stored as an error, apart.
expect_eq "units in the bench's database" "error no-password
pass " "$(db_says "$state0/vorstal/results.db" "SELECT verdict, coalesce(error_code, '') FROM units ORDER BY id" | tr '|' ' ')"
expect_eq "the stored unit's record file" "$(ls "$state0/vorstal/$port/records/"*.json)" \
  "$(db_says "$state0/vorstal/results.db" "SELECT record_file FROM units WHERE verdict = 'pass'")"

# --- An instance's records. Under ProtectSystem=strict an instance writes only where the
# unit gives it a place: its working directory and state directory, set up here as systemd
# sets them up for the unit's user (an unprivileged user, with $work/state standing in for
# /var/lib). A per-port configuration with relative --record and --junit paths must pass
# with its records there: a pass whose record cannot be written exits 2, which the unit
# does not restart.
state=$work/state
as_user=()
instance_config=$work/instance.ini
cp -p "$config" "$instance_config"
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$work"
  chown nobody:nogroup "$instance_config"
fi
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 12000))
  # Emptied here, not only by the console's redirection, which a background subshell may
  # make after the first look for the listening line: an earlier console's line would pass it.
  : >"$work/out"
  make_state $port "$state" ${as_user[@]:+nobody}
  # systemd's own default for a system service is the root folder.
  instance_dir=$(unit_value WorkingDirectory)
  instance_dir=${instance_dir:-/}
  instance_dir=${instance_dir//%S/$state}
  instance_dir=${instance_dir//%i/$port}
  # shellcheck disable=SC2046
  (cd "$instance_dir" && exec "${as_user[@]}" $(exec_start $port "$instance_config" "$state") --exit-on-online \
    --timeout 20 --record unit.json --junit unit.xml </dev/null >"$work/out" 2>"$work/err") &
  console_pid=$!
  listening && break
done
log_in_and_end "an instance with records (in $instance_dir)"
[ -z "$(cat "$work/err")" ] || fail "an instance with records said: $(cat "$work/err")"
expect_eq "the instance's working directory" "$state/vorstal/$port" "$instance_dir"
for record in unit.json unit.xml; do
  if [ -f "$state/vorstal/$port/$record" ]; then
    expect_eq "$record mode" "644" "$(stat -c %a "$state/vorstal/$port/$record")"
  else
    fail "no $record in the instance's folder"
  fi
done
grep -q '"verdict": "pass"' "$state/vorstal/$port/unit.json" 2>/dev/null || fail "the record is not a pass"
# The database made by the service's user in the folder the unit gives it, the unit in it
# once, nothing left waiting.
expect_eq "units stored by the instance" "1" "$(db_says "$state/vorstal/results.db" 'SELECT count(*) FROM units')"
[ ! -e "$state/vorstal/$port/records/db-spool" ] || [ -z "$(ls -A "$state/vorstal/$port/records/db-spool")" ] ||
  fail "units left waiting: $(ls "$state/vorstal/$port/records/db-spool")"

# The packaged vorstal-db stores that record and counts it as the line's one unit, passed.
db=$work/results.db
"$root/usr/bin/vorstal-db" --db "$db" import "$state/vorstal/$port/unit.json" >"$work/db-out" 2>"$work/db-err" ||
  fail "vorstal-db import of the instance's record: $(cat "$work/db-out" "$work/db-err")"
expect_eq "vorstal-db import" "vorstal-db: imported 1 units (0 already stored, 0 bad files) into $db" \
  "$(cat "$work/db-out")"
yield=$("$root/usr/bin/vorstal-db" --db "$db" yield --json 2>&1)
for field in '"attempts": 1' '"serials": 1' '"first_pass": 1'; do
  grep -qF "$field" <<<"$yield" || fail "vorstal-db yield of the instance's unit lacks $field: $yield"
done

# --- The man pages: made from --help, so every long option of --help is in them.
for program in vorstal-cli gateway-sim vorstal-report vorstal-db; do
  page=$root/usr/share/man/man1/$program.1.gz
  zcat "$page" | grep -q "^\.TH .*\"$program $version\"" || fail "$program.1: no version $version in .TH"
  text=$(MANWIDTH=200 man -l "$page" 2>&1 | col -b)
  options=$("$root/usr/bin/$program" --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u)
  musts="--port --help --version"
  [ "$program" = vorstal-report ] && musts="--output --help --version"
  if [ "$program" = vorstal-db ]; then
    musts="--db --help --version"
    # Its commands' options, from each command's own --help.
    for command in import follow history yield report; do
      grep -qE "^\s+$command( |\$)" <<<"$text" || fail "vorstal-db.1 does not describe $command"
      options+=$'\n'$("$root/usr/bin/$program" $command --help | grep -oE -- '--[a-z][a-z0-9-]+')
    done
    options=$(sort -u <<<"$options")
  fi
  for must in $musts; do
    grep -qx -- "$must" <<<"$options" || fail "$program --help does not list $must"
  done
  for option in $options; do
    grep -qF -- "$option" <<<"$text" || fail "$program.1 lacks $option"
  done
  # What --help does not say, from the page's include file: each a section heading of its own.
  for section in "EXIT STATUS" "EXAMPLES" "SEE ALSO"; do
    grep -qx -- "$section" <<<"$text" || fail "$program.1 has no $section section"
  done
  # Every exit status the section names, at the start of its own paragraph.
  statuses="0 1 2"
  [ "$program" = vorstal-report ] && statuses="0 2"
  [ "$program" = gateway-sim ] && statuses="0 1 2 3"
  # vorstal-db's COMMANDS and ENVIRONMENT sections come from its include file too.
  if [ "$program" = vorstal-db ]; then
    for section in COMMANDS ENVIRONMENT; do
      grep -qx -- "$section" <<<"$text" || fail "vorstal-db.1 has no $section section"
    done
  fi
  exit_section=$(sed -n '/^EXIT STATUS$/,/^[A-Z][A-Z ]*$/p' <<<"$text" | sed '1d;$d')
  for status in $statuses; do
    grep -qE "^[[:space:]]+$status([[:space:]]|$)" <<<"$exit_section" || fail "$program.1's EXIT STATUS does not name $status"
  done
done
zcat "$root/usr/share/man/man1/vorstal-cli.1.gz" | grep -q '/etc/vorstal/vorstal.ini' ||
  fail "vorstal-cli.1 does not name /etc/vorstal/vorstal.ini"

# --- lintian: its whole output shown, no error allowed.
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1)
  echo "lintian:"
  sed 's/^/  /' <<<"$lintian_out"
  ! grep -q '^E:' <<<"$lintian_out" || fail "lintian reports errors"
else
  fail "lintian is not installed (bash scripts/setup.sh installs it)"
fi

# --- The tarball keeps its flat layout.
expected_tar="-rw------- vorstal-${version}-linux-$(uname -m)/vorstal.ini
-rw-r--r-- vorstal-${version}-linux-$(uname -m)/START.txt
-rwxr-xr-x vorstal-${version}-linux-$(uname -m)/gateway-sim
-rwxr-xr-x vorstal-${version}-linux-$(uname -m)/vorstal-cli
-rwxr-xr-x vorstal-${version}-linux-$(uname -m)/vorstal-db
-rwxr-xr-x vorstal-${version}-linux-$(uname -m)/vorstal-report"
expect_eq "files in the tarball" "$expected_tar" "$(tar tvzf "$tarball" | awk '{print $1, $6}' | sort)"

if [ $failures -ne 0 ]; then
  echo "package_test: $failures failures"
  exit 1
fi
echo "package_test: $(basename "$deb") and $(basename "$tarball") as expected"
