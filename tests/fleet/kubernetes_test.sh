#!/usr/bin/env bash
# The Kubernetes files without a cluster: the manifest's shape and the fields its pods are given,
# its wait and its sweep run as written against a stub kubectl, each Job of the sweep run as its
# pods would run it against a gateway of the test's own, and the image recipe held to the
# package the build makes.
#
#   tests/fleet/kubernetes_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'stop_gateway; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"
launch_gateway
manifest=$root/fleet/s3timer-job.yaml
bin=$work/bin
mkdir -p "$bin"
cp "$root/fleet/s3timer-client" "$root/fleet/s3timer-fleet" "$build/s3timer-report" "$bin/"

echo "== the manifest"
# What can be checked without a cluster: the Job's shape, that the keys come from the Secret, and
# that the node's name, the Job's uid and its size reach the client.
python3 - "$manifest" <<'PY'
import sys, yaml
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
# The downward API's fields, as the API server reads the escaped key.
field = lambda name: env[name]["valueFrom"]["fieldRef"]["fieldPath"]
assert field("NODE_NAME") == "\x73pec.nodeName", field("NODE_NAME")
assert field("FLEET") == "metadata.labels['batch.kubernetes.io/controller-uid']", field("FLEET")
option = lambda name: command[command.index(name) + 1]
assert option("--host") == "$(NODE_NAME)" and option("--fleet") == "$(FLEET)", command
assert option("--clients") == "$(CLIENTS)" and env["CLIENTS"]["value"] == str(job["completions"])
out = option("--out")
assert out == "/results/$(FOLDER)", out
(mount,) = container["volumeMounts"]
assert mount["mountPath"] == "/results", mount
(volume,) = pod["volumes"]
claim = volume["persistentVolumeClaim"]["claimName"]
assert claim == docs["PersistentVolumeClaim"]["metadata"]["name"], claim
collect = desired(docs["Pod"])
assert collect["volumes"][0]["persistentVolumeClaim"]["claimName"] == claim
assert collect["containers"][0]["volumeMounts"][0]["mountPath"] == "/results"
PY

# A shell snippet of the manifest's comments, from the line that starts with FIRST to the line
# LAST, as a user copies it.
snippet() {
  sed -n "/^#   $1/,/^#   $2\$/p" "$manifest" | sed 's/^#   //'
}
snippet 'job_ended() {' '}' >"$work/job_ended.sh"
snippet 's3timer-fleet --clients' 'done' >"$work/sweep.sh"
[[ -s $work/job_ended.sh && -s $work/sweep.sh ]] || fail "the manifest's wait or sweep is not found"

# kubectl answers from a script, a line a call (the conditions' types; FAIL for a call that
# fails); each manifest it is given to apply is kept; sleep does not sleep.
stubs=$work/stubs
mkdir -p "$stubs"
cat >"$stubs/kubectl" <<'EOS'
#!/bin/sh
printf '%s\n' "$*" >>"$KUBECTL_LOG"
case $1 in
  apply) n=$(ls "$APPLIED" | wc -l); cat >"$APPLIED/$((n + 1)).yaml" ;;
  get)
    calls=$(grep -c '^get ' "$KUBECTL_LOG")
    answer=$(sed -n "${calls}p" "$KUBECTL_ANSWERS")
    [ "$answer" != FAIL ] || exit 1
    printf '%s' "$answer"
    ;;
esac
EOS
printf '#!/bin/sh\n' >"$stubs/sleep"
chmod +x "$stubs"/*

echo "== the wait ends when the Job completes or fails"
# case | the answers, one a call, separated by ; | exit status | calls of kubectl get
while IFS='|' read -r case answers expected calls; do
  tr ';' '\n' <<<"$answers" >"$work/answers"
  : >"$work/kubectl.log"
  status=0
  # shellcheck disable=SC2016 # the snippet's shell expands them
  PATH=$stubs:$PATH KUBECTL_LOG=$work/kubectl.log KUBECTL_ANSWERS=$work/answers \
    timeout 20 sh -c '. "$1"; job_ended s3timer' sh "$work/job_ended.sh" 2>"$work/wait.err" ||
    status=$?
  [[ $status == "$expected" && $(grep -c '^get job/s3timer ' "$work/kubectl.log") == "$calls" ]] ||
    fail "$case: exit $status after $(grep -c . "$work/kubectl.log") calls: $(cat "$work/wait.err")"
done <<'ROWS'
completes after a while|;;SuccessCriteriaMet Complete|0|3
fails after a while|;FailureTarget;FailureTarget Failed|1|3
cannot be asked|;FAIL|1|2
ROWS

use_gateway
echo "== a sweep of Jobs, each run as its pods would run it"
mkdir -p "$work/applied" "$work/volume"
: >"$work/kubectl.log"
printf 'Complete\n%.0s' {1..10} >"$work/answers"
# The manifest's sweep as written, for two sizes once.
sed -i 's/--clients 1,2,4,8 --repeat 3/--clients 3,2/' "$work/sweep.sh"
# shellcheck disable=SC2016 # the snippets' shell expands them
PATH=$bin:$stubs:$PATH KUBECTL_LOG=$work/kubectl.log KUBECTL_ANSWERS=$work/answers \
  APPLIED=$work/applied sh -c '. "$1" && cd "$2" && . "$3"' sh "$work/job_ended.sh" "$root/fleet" \
  "$work/sweep.sh" || fail "the sweep failed: $(cat "$work/kubectl.log")"
[[ $(ls "$work/applied") == $'1.yaml\n2.yaml' ]] || fail "not one Job a size: $(cat "$work/kubectl.log")"
# Each Job's pods, with the env a pod gets (the downward API's values made up).
python3 - "$work/applied" "$work/pods.sh" <<'PY'
import shlex, sys, time, yaml
with open(sys.argv[2], "w") as f:
    for number in (1, 2):
        docs = {d["kind"]: d for d in yaml.safe_load_all(open("%s/%d.yaml" % (sys.argv[1], number)))}
        job = docs["Job"]
        (state,) = [v for k, v in job.items() if k not in ("apiVersion", "kind", "metadata")]
        size = state["completions"]
        assert state["parallelism"] == size, state
        assert job["metadata"]["name"] == "s3timer-%d-1" % size, job["metadata"]
        (pod,) = [v for k, v in state["template"].items()]
        (container,) = pod["containers"]
        env = {e["name"]: e.get("value") for e in container["env"]}
        # A common start ahead, set as the Job was applied; here the pods start at once.
        assert 0 < int(env["START_AT"]) - time.time() <= 60, env["START_AT"]
        env.update(NODE_NAME="node-%d" % size, FLEET="uid-of-job-%d" % size, START_AT="0")
        words = []
        for word in container["command"]:
            for name, value in env.items():
                if value is not None:
                    word = word.replace("$(%s)" % name, value)
            words.append(word)
        f.write("SIZES+=(%d)\n" % size)
        f.write("COMMAND_%d=(%s)\n" % (size, " ".join(shlex.quote(w) for w in words)))
PY
# shellcheck disable=SC1091
. "$work/pods.sh"
[[ ${SIZES[*]} == "2 3" ]] || fail "the Jobs are not of the sizes, in ascending order: ${SIZES[*]}"
for size in "${SIZES[@]}"; do
  declare -n command=COMMAND_$size
  args=()
  for word in "${command[@]}"; do args+=("${word/#\/results/$work/volume}"); done
  pids=()
  for ((index = 0; index < size; index++)); do
    JOB_COMPLETION_INDEX=$index AWS_ACCESS_KEY_ID=$access_key AWS_SECRET_ACCESS_KEY=$secret \
      PATH=$bin:$PATH "${args[@]}" --s3timer "$build/s3timer" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "a pod's client failed"; done
  dir=$work/volume/$(printf 'clients-%04d-repeat-1' "$size")
  check_complete_fleet "$dir" "$size"
  for ((index = 0; index < size; index++)); do
    file=$dir/$(printf 'run-%04d.client' "$index")
    [[ $(record_field "$file" fleet) == "uid-of-job-$size" ]] || fail "$file: not the Job's uid"
    [[ $(record_field "$file" host) == "node-$size" ]] || fail "$file: not the node"
  done
done

echo "== the image recipe"
# The .deb it copies and installs is the one the package build names (the one it made, where
# this build folder has made one), and never its -dbgsym package; the recipe is Debian 12 and
# holds only instructions a builder knows.
arch=$(dpkg --print-architecture)
python3 - "$root/fleet/Containerfile" "$build" "$arch" <<'PY'
import fnmatch, glob, os, re, sys
recipe, build, arch = sys.argv[1:]
config = open(os.path.join(build, "CPackConfig.cmake")).read()
value = lambda name: re.search(r'set\(%s "([^"]*)"\)' % name, config).group(1)
assert value("CPACK_DEBIAN_FILE_NAME") == "DEB-DEFAULT"
names = ["%s_%s_%s.deb" % (value("CPACK_PACKAGE_NAME"), value("CPACK_PACKAGE_VERSION"), arch)]
names += [os.path.basename(p) for p in glob.glob(os.path.join(build, "package", "*.deb"))]
dbgsym = "%s-dbgsym_%s_%s.ddeb" % (value("CPACK_PACKAGE_NAME"), value("CPACK_PACKAGE_VERSION"), arch)
# Instructions, their continuation lines joined, comments and blank lines left out.
text = re.sub(r"\\\n", " ", open(recipe).read())
steps = [line.split(None, 1) for line in text.splitlines() if line.strip() and not line.startswith("#")]
known = {"FROM", "RUN", "CMD", "LABEL", "EXPOSE", "ENV", "ADD", "COPY", "ENTRYPOINT", "VOLUME",
         "USER", "WORKDIR", "ARG", "ONBUILD", "STOPSIGNAL", "HEALTHCHECK", "SHELL"}
assert all(len(s) == 2 and s[0] in known for s in steps), steps
assert steps[0][0] == "FROM" and re.fullmatch(r"debian:12(-slim)?", steps[0][1]), steps[0]
(copy,) = [s[1].split() for s in steps if s[0] == "COPY"]
source, target = copy
assert all(fnmatch.fnmatch(n, source) for n in names) and not fnmatch.fnmatch(dbgsym, source), copy
(install,) = [s[1] for s in steps if s[0] == "RUN"]
assert "apt-get install" in install and os.path.join(target, source) in install, install
PY
echo "PASS"
