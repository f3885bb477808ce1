#!/usr/bin/env bash
# The whole path of an alert on this machine: builds the nasalert tool, lays
# out a sandbox appliance (stand-in host commands, catalogs, configuration
# store), raises a few alerts, lists them in two languages, removes two and
# shows what the alert file and each host command ended up with.
#   scripts/demo.sh             run it (again: it starts from a fresh sandbox)
# The sandbox stays in build/demo/sandbox for a look around afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$src/build/demo
root=$build/sandbox

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

# ---- Build what the demo needs: the tool and the stand-in commands ----
step "building (log: build/demo/build.log)"
scripts/bootstrap.sh build   # the build only: none of the tests' engines
mkdir -p "$build"
if ! { cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNASALERT_DEV=ON \
         -DNASALERT_BUILD_TESTS=OFF &&
       cmake --build "$build" --target nasalert-cli nasalert-standin; } >"$build/build.log" 2>&1; then
  tail -n 30 "$build/build.log" >&2
  echo "demo: the build failed; see build/demo/build.log" >&2
  exit 1
fi
tool=$build/tools/nasalert
standin=$build/platform/nasalert-standin
echo "built $tool"

# ---- The sandbox appliance ----
step "laying out a sandbox appliance in build/demo/sandbox"
rm -rf "$root"
for dir in /var/log /var/lock /usr/local/config /usr/sbin /usr/local/sbin /usr/bin /bin /tmp /dev \
           /etc/nas/strings; do
  mkdir -p "$root$dir"
done
# One stand-in program plays every host command and logs the arguments it got.
ln -s "$standin" "$root/usr/sbin/veltAlert.sh"          # registration: prints the new alert id
ln -s "$standin" "$root/usr/local/sbin/ackAlert.sh"     # acknowledge
ln -s "$standin" "$root/usr/local/sbin/sendEmailAlerts.sh"
ln -s "$standin" "$root/usr/bin/logger"                 # system log
for name in alert_led.sh send_sms ganalytics snmp_tool sync access_mtd; do
  ln -s "$standin" "$root/bin/$name"
done
: >"$root/dev/console"                                  # where the library reports failures
cp -R "$src/data/strings/." "$root/etc/nas/strings/"
rm -f "$root/etc/nas/strings/README.md"
cat >"$root/xmldbc.conf" <<'EOF'
/language 0
/system_mgr/mail/alert_mail_priority 2
/system_mgr/mail/alert_type 2
/system_mgr/mail/alert_repeat_interval 0
EOF
# A fresh appliance: an alert file without alerts.
printf '<?xml version="1.0" encoding="UTF-8"?>\n<config/>\n' >"$root/var/log/alert.xml"

export NASALERT_ROOT=$root                       # every fixed host path lies below it
export PATH=$root/bin:$PATH                      # the commands found by name
export NASALERT_CMDLOG=$root/commands.log        # what each stand-in command received
export XMLDBC_STORE=$root/xmldbc.conf            # the configuration store
export QORLOG_FILE=$root/events.jsonl            # the structured event log
unset NASALERT_STANDIN_EXIT NASALERT_STANDIN_SLEEP_MS NASALERT_VELT_OUTPUT
echo "language en_US (0), e-mail and notification thresholds 2 (every band), repeat interval 0 (every repeat announced)"
echo "catalogs: $(ls "$root/etc/nas/strings" | tr '\n' ' ')"

nasalert() { printf '$ nasalert %s\n' "$*"; "$tool" "$@"; }

# ---- Raise ----
step "raising alerts"
nasalert fire 3 2                                       # critical: the drive in bay 2 failed
nasalert fire 1121 'Acme,FlashStick 64,SN0042,exfat,BACKUP'  # warning with five values
nasalert fire 2214 4                                    # info: a drive was inserted in bay 4
nasalert fire 1                                         # critical, no parameters
nasalert fire 1                                         # the same again: merged and counted

# ---- Present ----
step "the current alerts, in English"
nasalert list
step "the same alerts in French"
nasalert list --lang fr_FR

# ---- Remove ----
step "removing"
nasalert remove --position 2
nasalert remove --band info
nasalert list --json

# ---- What happened on the host ----
# Background commands (e-mail, SMS, SNMP trap, acknowledge) log a moment
# after they were started: wait until the log stops growing.
settle() {
  local before=-1 now
  for _ in $(seq 50); do
    now=$(wc -l <"$NASALERT_CMDLOG")
    [ "$now" = "$before" ] && return
    before=$now
    sleep 0.1
  done
}
settle

step "the alert file /var/log/alert.xml"
cat "$root/var/log/alert.xml"

step "what each host command received, in order (each argument in [ ], long ones cut)"
awk -F'\t' '
  BEGIN {
    label["veltAlert.sh"] = "registration"; label["ackAlert.sh"] = "acknowledge"
    label["sendEmailAlerts.sh"] = "e-mail"; label["alert_led.sh"] = "LED"
    label["send_sms"] = "SMS"; label["ganalytics"] = "analytics"
    label["snmp_tool"] = "SNMP trap"; label["logger"] = "system log"
    label["sync"] = "sync"; label["access_mtd"] = "flash mirror"
  }
  {
    name = $2; sub(/.*\//, "", name)
    line = sprintf("%-13s %s", label[name], $2)
    for (i = 3; i <= NF; i++) {
      word = length($i) > 60 ? substr($i, 1, 57) "..." : $i
      line = line " [" word "]"
    }
    print line
  }' "$NASALERT_CMDLOG"

step "the event log"
cat "$QORLOG_FILE"

if [ -s "$root/dev/console" ]; then
  step "reported on the console"
  cat "$root/dev/console"
fi

step "done"
echo "The sandbox stays in build/demo/sandbox. Try:"
echo "  build/demo/tools/nasalert --root build/demo/sandbox list"
echo "  build/demo/tools/nasalert --help"
