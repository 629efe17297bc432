#!/usr/bin/env bash
# The fleet without a job engine: s3timer-fleet starts four clients against a gateway of the
# test's own, and the Kubernetes manifest's client command runs as its pods would run it; then
# one client's wrapper is stopped while its fleet runs.
#
#   tests/fleet/local_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'stop_gateway; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"
start_gateway

# The launcher finds the client and the report beside it, as when installed; s3timer is the
# build's.
fleet=$work/bin
mkdir -p "$fleet"
cp "$root/fleet/s3timer-client" "$root/fleet/s3timer-fleet" "$build/s3timer-report" "$fleet/"

echo "== four clients with s3timer-fleet"
(cd "$work" && "$fleet/s3timer-fleet" -n 4 --out "$work/local" --keys "$work/keys" \
  --s3timer "$build/s3timer" >"$work/local.out" 2>&1) || fail "s3timer-fleet failed: $(cat "$work/local.out")"
check_complete_fleet "$work/local" 4
grep -qF "4 clients: 2000 calls, all 4 clients complete" "$work/local/report.txt" ||
  fail "s3timer-fleet wrote no report"

echo "== the same folder again: nothing measured is overwritten"
if "$fleet/s3timer-fleet" -n 4 --out "$work/local" --keys "$work/keys" \
  --s3timer "$build/s3timer" >"$work/again.out" 2>&1; then
  fail "a second round into the same folder succeeded"
fi
grep -q "run-0000.csv: it exists already" "$work/again.out" || fail "$(cat "$work/again.out")"
check_complete_fleet "$work/local" 4

echo "== one client of four with a wrong key"
# Which client it is shows in where its samples go (through run-NNNN.fifo to the reader).
cat >"$work/bin/s3timer-one-bad" <<EOS
#!/bin/sh
case \$(readlink /proc/\$\$/fd/1) in
  */run-0002.*) AWS_SECRET_ACCESS_KEY=wrong ;;
esac
exec "$build/s3timer"
EOS
chmod +x "$work/bin/s3timer-one-bad"
if "$fleet/s3timer-fleet" -n 4 --out "$work/failing" --keys "$work/keys" \
  --s3timer "$work/bin/s3timer-one-bad" >"$work/failing.out" 2>&1; then
  fail "s3timer-fleet succeeded with a failed client"
fi
grep -qF "s3timer-fleet: 3 of 4 clients ended with status 0" "$work/failing.out" ||
  fail "$(cat "$work/failing.out")"
check_one_failed "$work/failing" 2

echo "== the Kubernetes manifest"
# What can be checked without a cluster: the Job's shape, that the keys come from the Secret, and
# that its client command, with the env a pod gets, makes a complete fleet.
python3 - "$root/fleet/s3timer-job.yaml" "$work/pods.sh" <<'PY'
import shlex, sys, yaml
docs = {d["kind"]: d for d in yaml.safe_load_all(open(sys.argv[1]))}
def desired(obj):
    # An object's desired state: its one field beside the type and the name.
    (state,) = [v for k, v in obj.items() if k not in ("apiVersion", "kind", "metadata")]
    return state
job = desired(docs["Job"])
assert job["completionMode"] == "Indexed", job
assert job["completions"] == job["parallelism"], job
pod = desired(job["template"])
assert job["backoffLimit"] == 0 and pod["restartPolicy"] == "Never"
(container,) = pod["containers"]
command = container["command"]
assert command[0] == "s3timer-client", command
env = {e["name"]: e for e in container["env"]}
for name, key in (("AWS_ACCESS_KEY_ID", "access-key-id"),
                  ("AWS_SECRET_ACCESS_KEY", "secret-access-key")):
    assert "value" not in env[name], name
    assert env[name]["valueFrom"]["secretKeyRef"] == {"name": "s3timer-keys", "key": key}, name
out = command[command.index("--out") + 1]
(mount,) = container["volumeMounts"]
assert mount["mountPath"] == out, (mount, out)
(volume,) = pod["volumes"]
claim = volume["persistentVolumeClaim"]["claimName"]
assert claim == docs["PersistentVolumeClaim"]["metadata"]["name"], claim
collect = desired(docs["Pod"])
assert collect["volumes"][0]["persistentVolumeClaim"]["claimName"] == claim
assert collect["containers"][0]["volumeMounts"][0]["mountPath"] == out
# The command as a pod runs it: $(NAME) from the container's env, the results on the volume.
words = []
for word in command:
    for name, e in env.items():
        if "value" in e:
            word = word.replace("$(%s)" % name, e["value"])
    words.append(word)
with open(sys.argv[2], "w") as f:
    f.write("OUT=%s\n" % shlex.quote(out))
    f.write("COMMAND=(%s)\n" % " ".join(shlex.quote(w) for w in words))
PY
# shellcheck disable=SC1091
. "$work/pods.sh"
mkdir -p "$work/pods"
PATH=$fleet:$PATH
pids=()
for index in 0 1 2 3; do
  args=()
  for word in "${COMMAND[@]}"; do args+=("${word/#$OUT/$work/pods}"); done
  JOB_COMPLETION_INDEX=$index AWS_ACCESS_KEY_ID=$access_key AWS_SECRET_ACCESS_KEY=$secret \
    "${args[@]}" --s3timer "$build/s3timer" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a pod's client failed"; done
# The manifest names no fleet nor its size yet.
check_complete_fleet "$work/pods" 4 ""

echo "== one client's wrapper stopped while the fleet runs"
# Client 1 runs s3timer under a name of this test's own, by which any of it left is found.
marked=$work/bin/s3timer-stopped
ln -s "$build/s3timer" "$marked"
cat >"$work/bin/s3timer-one-marked" <<EOS
#!/bin/sh
case \$(readlink /proc/\$\$/fd/1) in
  */run-0001.*) exec "$marked" ;;
esac
exec "$build/s3timer"
EOS
chmod +x "$work/bin/s3timer-one-marked"
"$fleet/s3timer-fleet" -n 4 --out "$work/stopped" --keys "$work/keys" \
  --s3timer "$work/bin/s3timer-one-marked" >"$work/stopped.out" 2>&1 &
launcher=$!
# The client's own shell: its command line, and a parent that is not one of its subshells.
is_client_1() {
  tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "s3timer-client --index 1 --out $work/stopped "
}
wrapper=
for _ in $(seq 600); do
  # Its first timed call has ended: s3timer is well inside its run.
  if [[ -z $wrapper && -f $work/stopped/run-0001.csv && $(wc -l <"$work/stopped/run-0001.csv") -ge 3 ]]; then
    for cmdline in /proc/[0-9]*/cmdline; do
      pid=${cmdline#/proc/}
      pid=${pid%/cmdline}
      if is_client_1 "$pid" && ! is_client_1 "$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)"; then
        wrapper=$pid
      fi
    done
    [[ -n $wrapper ]] && kill -TERM "$wrapper"
  fi
  if [[ -n $wrapper ]] && ! kill -0 "$wrapper" 2>/dev/null; then break; fi
  sleep 0.05
done
[[ -n $wrapper ]] || fail "client 1 never ran: $(cat "$work/stopped.out")"
! kill -0 "$wrapper" 2>/dev/null || fail "client 1 did not end on TERM"
# Looked for at once: the other clients still run, and so would an s3timer left behind.
check_no_process_of "$marked"
wait "$launcher" && fail "s3timer-fleet succeeded with a stopped client"
check_record "$work/stopped/run-0001.client" 1 143 4
for i in 0 2 3; do
  name=$work/stopped/$(printf 'run-%04d' "$i")
  [[ $(wc -l <"$name.csv") -eq 501 ]] || fail "$name.csv is not complete: $(cat "$name.err")"
  check_record "$name.client" "$i" 0 4
  check_window "$name.client"
done
report=$("$build/s3timer-report" --merge "$work/stopped"/run-*.csv) || fail "the report failed"
grep -qF "3 of 4 clients complete (stopped early: $work/stopped/run-0001.csv)" <<<"$(tr '\n' ' ' <<<"$report" | tr -s ' ')" ||
  fail "the stopped client is not named: $report"
echo "PASS"
