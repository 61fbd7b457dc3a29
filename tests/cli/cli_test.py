#!/usr/bin/python3
"""layoutsim as a user meets it. One case per run:

    cli_test.py --layoutsim EXE --module FILE --source DIR --build DIR --work DIR
                [--emulator=A|B] [--rsvg EXE] [--cmake EXE] [--cpack EXE]
                [--hang-module FILE] CASE

Cases: help list examples json exit_codes bad_scenes bad_scripts hostile several
transcript unicode svg docs install package. --hang-module names a module whose load
hook never returns. Each prints what it checked and exits 1 on the first
failure, with the command and its output.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET
import zipfile

EXIT_OK, EXIT_CHECK, EXIT_USAGE, EXIT_MODULE, EXIT_SERVER, EXIT_SCENE, EXIT_SCRIPT = range(7)
EXIT_CRASHED, EXIT_ABORTED, EXIT_ENDED, EXIT_HUNG = range(7, 11)

args = None
checks = 0
checks_lock = threading.Lock()  # cases that run layoutsim from several threads


class Failure(Exception):
    pass


def check(condition, what, result=None):
    global checks
    with checks_lock:
        checks += 1
    if not condition:
        detail = ""
        if result is not None:
            detail = "\n  command: %s\n  exit: %d\n  stdout:\n%s\n  stderr:\n%s" % (
                " ".join(result.args), result.returncode, result.stdout[-3000:], result.stderr[-3000:])
        raise Failure(what + detail)


def died_starting(r):
    """Under a heavily loaded Wine, a start has been seen to end with exit
    code 1 and no output at all (a Windows status whose low byte is 1, such
    as STATUS_UNSUCCESSFUL, shows so), rarely and beside busy tests. layoutsim
    never ends so: each of its failures has its line on standard error. Such
    a start is said and run once more; a second one fails the check as any
    other result would."""
    if not (args.emulator and r.returncode == 1 and not r.stdout and not r.stderr):
        return False
    print("note: under Wine, a start ended before layoutsim ran (exit code 1, no output); started again: %s"
          % " ".join(r.args[len(args.emulator):]), file=sys.stderr)
    return True


def layoutsim(*argv, expect=None):
    """Runs the built layoutsim; `expect` checks the exit code."""
    command = list(args.emulator) + [args.layoutsim] + list(argv)
    r = subprocess.run(command, capture_output=True, timeout=300)
    if died_starting(r):
        r = subprocess.run(command, capture_output=True, timeout=300)
    r.stdout = r.stdout.decode("utf-8")  # every output must be valid UTF-8
    r.stderr = r.stderr.decode("utf-8")
    r.stdout = r.stdout.replace("\r\n", "\n")
    r.stderr = r.stderr.replace("\r\n", "\n")
    if expect is not None:
        check(r.returncode == expect, "exit code %d, expected %d" % (r.returncode, expect), r)
    return r


def one_error_line(r, starts):
    lines = r.stderr.splitlines()
    check(len(lines) == 1, "one error line expected", r)
    check(lines[0].startswith(starts), "the error line should start with %r" % starts, r)
    return lines[0]


def example(name):
    return os.path.join(args.source, "examples", name)


def examples():
    return sorted(f for f in os.listdir(os.path.join(args.source, "examples")) if f.endswith(".json"))


def work(*parts):
    path = os.path.join(args.work, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def catalogue():
    return json.loads(layoutsim("list", "--json", expect=EXIT_OK).stdout)


def servers():
    return [s["name"] for s in catalogue()]


# ---------------------------------------------------------------------------


def case_help():
    r = layoutsim("--help", expect=EXIT_OK)
    for word in ["list", "run", "show", "scene", "Exit codes", "docs/cli.md"]:
        check(word in r.stdout, "--help should mention %r" % word, r)
    for sub in ["list", "run", "show", "scene"]:
        r = layoutsim(sub, "--help", expect=EXIT_OK)
        check(("Usage: layoutsim %s" % sub) in r.stdout, "%s --help shows its usage" % sub, r)
    r = layoutsim("run", "--help", expect=EXIT_OK)
    for word in ["--scene", "--input", "--json", "--transcript", "--svg", "key #N", "pick @N V", "confirm"]:
        check(word in r.stdout, "run --help should explain %r" % word, r)
    r = layoutsim("show", "--help", expect=EXIT_OK)
    check("as it opened" in r.stdout and "after the script" in r.stdout, "show --help says what the picture holds", r)
    r = layoutsim("--version", expect=EXIT_OK)
    check(re.fullmatch(r"layoutsim \d+\.\d+\.\d+\.\d+\n", r.stdout) is not None, "--version prints the version", r)
    r = layoutsim(expect=EXIT_USAGE)
    lines = r.stderr.splitlines()
    check(r.stdout == "" and lines[0] == "layoutsim: no command given; the commands: list, run, show, scene, validate",
          "no command: an error line on standard error, nothing on standard output", r)
    check(lines[1] == "Usage: layoutsim COMMAND [OPTIONS]" and all(any(l.startswith("  %s " % c) for l in lines)
                                                                for c in ["list", "run", "show", "scene", "validate"]),
          "then the short usage, one line a command", r)
    r = layoutsim("frobnicate", expect=EXIT_USAGE)
    one_error_line(r, "layoutsim: unknown command 'frobnicate'; the commands: list, run, show, scene")


def case_list():
    # How many servers there are is the catalogue's to say (validate holds the
    # module's table to it): here, every listed server is one it describes.
    entries = json.loads(layoutsim("list", "--json", expect=EXIT_OK).stdout)
    r = layoutsim("list", expect=EXIT_OK)
    rows = [l for l in r.stdout.splitlines() if re.match(r"^\s*\d+  ", l)]
    check(len(rows) == len(entries) > 0, "as many servers listed as --json has", r)
    check(rows[0].split()[1:3] == ["Axiz_Lock_Pos", "LayoutGeneric"], "table order: Axiz_Lock_Pos first", r)
    check(rows[-1].split()[1] == "SubP_DispPanel", "table order: SubP_DispPanel last", r)
    check("not described" not in r.stdout, "every server has its line", r)
    check([e["index"] for e in entries] == list(range(1, len(entries) + 1)), "--json: the entries in order")
    check(all(e["class"] == "LayoutGeneric" and e["description"] for e in entries), "--json: class and description")
    check(all(e["family"] in ("items", "axis", "controller", "subpatch") and e["services"] and
              e["changes"][-1] == "selection" for e in entries), "--json: what the catalogue expects of each")
    check([e["name"] for e in entries if e["dialog"]] == ["AxizLock_Panel", "HPB_CtlType", "SubP_DispPanel"],
          "--json: the three dialogs")
    for e, row in zip(entries, rows):
        check(row.split()[1] == e["name"] and row.rstrip().endswith(e["description"]), "text and JSON agree: " + row)
    r = layoutsim("list", "--module", work("missing", "Vendrix.so"), expect=EXIT_MODULE)
    one_error_line(r, "layoutsim: cannot load the module ")


def case_examples():
    entries = catalogue()

    def run_all(f):
        r = layoutsim("scene", "--scene", example(f), expect=EXIT_OK)
        check(r.stdout.startswith("Scene: " + example(f)), "scene shows the file", r)
        live = json.load(open(example(f))).get("host", {}).get("liveSelection", False)
        for e in entries:
            script = ["--input", "confirm"] if e["dialog"] else []
            r = layoutsim("run", e["name"], "--scene", example(f), *script, expect=EXIT_OK)
            # A scene on which the dialog does not open leaves the script unplayed.
            unplayed = "layoutsim: warning: --input: the script was not played: %s opened no dialog" % e["name"]
            check(r.stderr == "" or (script and "\nDialog " not in r.stdout and r.stderr.startswith(unplayed)),
                  "no error output", r)
            for part in ["Result: ", "Transcript: ", "Scene changes: ", "Selection: ", "Host violations: none"]:
                check(part in r.stdout, "the report has %r" % part, r)
            # The module keeps every promise; a host whose list follows its own selection commands is
            # one that only servers walking a copy of the list promise anything on.
            check("\nPostcondition: met\n" in r.stdout or
                  (live and "\nPostcondition: not checked: %s walks the host's" % e["name"] in r.stdout),
                  "the scene ends as the server promises", r)
        return len(entries)

    # Every run is a process of its own: the scenes side by side, each one's
    # servers in turn, and the first failure raised as it would be alone.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        count = sum(pool.map(run_all, examples()))
    # The demo example is the built-in demo scene.
    builtin = json.loads(layoutsim("scene", "--json", expect=EXIT_OK).stdout)
    from_file = json.loads(layoutsim("scene", "--scene", example("demo.json"), "--json", expect=EXIT_OK).stdout)
    check(builtin == from_file, "examples/demo.json reads as the built-in demo scene")
    print("ran %d servers on %d example scenes" % (count, len(examples())))


def case_json():
    r = layoutsim("run", "Items_Active", "--scene", example("mixed-selection.json"), "--json", expect=EXIT_OK)
    j = json.loads(r.stdout)
    for key in ["server", "module", "scene", "host", "result", "resultName", "transcript", "changes", "selection",
                "violations", "dialogs", "scriptError"]:
        check(key in j, "--json has %r" % key, r)
    check(j["result"] == 0 and j["resultName"] == "done", "result 0, done", r)
    check(j["selection"]["restored"] is True, "the selection came back", r)
    texts = [c["text"] for c in j["transcript"]]
    check(texts[:2] == ["SelectItem 10000002", "ItemActive 1"], "Chair (inactive, first) is activated first", r)
    check({(c["item"], c["property"], c["before"], c["after"]) for c in j["changes"]} ==
          {("Chair", "active", "no", "yes"), ("Shot", "active", "no", "yes"), ("Vase", "active", "no", "yes")},
          "the changes are the inactive selected items", r)
    text = layoutsim("run", "Items_Active", "--scene", example("mixed-selection.json"), expect=EXIT_OK).stdout
    for t in texts:
        check(t in text, "text and JSON give the same transcript: " + t)

    r = layoutsim("run", "HPB_CtlType", "--build", "1539", "--input", "key 5; pick @0 2; confirm", "--json",
                  expect=EXIT_OK)
    j = json.loads(r.stdout)
    check(j["host"]["build"] == 1539, "--build is applied", r)
    d = j["dialogs"][0]
    check(d["title"] == "HPB Controler" and d["openResult"] == 1 and d["keys"] == [{"step": "key 5", "handled": 1}],
          "the dialog record", r)
    check(d["controls"][0]["entries"][0]["labelEncoding"] == "Shift-JIS", "the Shift-JIS label is marked", r)
    check([t["text"] for t in j["transcript"]] == ["XController 3", "HController 3", "PController 3", "BController 3"],
          "the picks become controller commands", r)

    # Numbers are decimal, leading zeros too (not octal).
    for given, major, build in [(["--build", "01540", "--major", "010"], 10, 1540), (["--build", "0598"], 9, 598),
                                (["--build", "0", "--major", "00"], 0, 0)]:
        host = json.loads(layoutsim("run", "Items_Active", *given, "--json", expect=EXIT_OK).stdout)["host"]
        check((host["major"], host["build"]) == (major, build), "%s is read as major %d, build %d: %s"
              % (" ".join(given), major, build, host))

    r = layoutsim("run", "Items_Active", "--without", "LW Item Info 3", "--json", expect=EXIT_OK)
    j = json.loads(r.stdout)
    check(j["result"] == 2 and j["transcript"] == [] and j["host"]["withheld"] == ["LW Item Info 3"],
          "--without withholds the service", r)
    check(j["postcondition"] == {"met": True, "failures": []}, "the verdict is in the JSON report", r)

    # A long run: the text report shows the counts and the first rows, --full and --json everything.
    n = 3000
    path = work("long", "scene.json")
    with open(path, "w") as f:
        json.dump({"items": [{"name": "o%d" % i, "kind": "object"} for i in range(n)],
                   "selection": ["o%d" % i for i in range(n)]}, f)
    r = layoutsim("run", "Items_Active", "--scene", path, expect=EXIT_OK)
    short = r.stdout
    check(len(short) < 4000 and "\u2026 and 8,980 more commands; --full prints them all\n" in short and
          "\u2026 and 2,980 more changes; --full prints them all\n" in short and
          "o19, \u2026 and 2,980 more; --full prints them all)" in short, "the long report is cut", r)
    check(short.index("Selection: ") < short.index("\nTranscript, the first 20:\n"), "counts before tables", r)
    j = json.loads(layoutsim("run", "Items_Active", "--scene", path, "--json", expect=EXIT_OK).stdout)
    check(len(j["transcript"]) == 3 * n and len(j["changes"]) == n, "--json is complete")
    r = layoutsim("run", "Items_Active", "--scene", path, "--full", expect=EXIT_OK)
    check(len(re.findall(r"^ +\d+  \w+", r.stdout, re.M)) == 3 * n and "more changes" not in r.stdout and
          len(re.findall(r"^  o\d+ +active +no +yes$", r.stdout, re.M)) == n, "--full has every row", r)


def case_exit_codes():
    r = layoutsim("run", "Items_Actve", expect=EXIT_SERVER)
    line = one_error_line(r, "layoutsim: no server named 'Items_Actve'")
    check("did you mean Items_Active?" in line, "a near name is suggested", r)
    check(r.stdout == "", "nothing on standard output", r)
    r = layoutsim("run", "Items_Active", "--module", work("missing", "Vendrix.so"), expect=EXIT_MODULE)
    one_error_line(r, "layoutsim: cannot load the module ")
    for bad in [["run"], ["run", "Items_Active", "--major", "16"], ["run", "Items_Active", "--build", "x"],
                ["run", "Items_Active", "--without", "LW Nothing"], ["run", "Items_Active", "--frob"],
                ["run", "Items_Active", "--input", "ok", "--input-file", "f.txt"]]:
        r = layoutsim(*bad, expect=EXIT_USAGE)
        one_error_line(r, "layoutsim: ")
    # Asked for a picture where no dialog opens.
    r = layoutsim("show", "Items_Active", "--svg", work("none.svg"), expect=EXIT_CHECK)
    one_error_line(r, "layoutsim: Items_Active opened no dialog")
    r = layoutsim("show", "SubP_DispPanel", "--scene", example("camera-first.json"), "--svg", work("none.svg"),
                  expect=EXIT_CHECK)
    check(not os.path.exists(work("none.svg")), "no picture is written")
    r = layoutsim("run", "Items_Active", "--transcript", work("no", "such", "folder") + "/t.txt", expect=EXIT_USAGE)
    one_error_line(r, "layoutsim: cannot write ")


BAD_SCENES = [
    ('{\n  "items": [\n    {"name": "A", "kind": "object",}\n  ]\n}\n', "3:36: not valid JSON: syntax error"),
    ('{\n  "items": [\n    {"name": "Crate", "kind": "object",\n     "colour": 3}\n  ]\n}\n',
     '4:6: items[0] "Crate": unknown field "colour"'),
    ('{"items": [{"name": "A", "kind": "object", "points": -3}]}', '1:44: items[0] "A", "points": must be a whole'),
    ('{"items": [{"name": "A", "kind": "object"}],\n "selection": ["B"]}', '2:16: selection[0]: no item named "B"'),
    ('{"host": {"major": 99}}', "1:11: host.major: must be a whole number from 0 to 15, not 99"),
    ('{"host": {"withheld": ["LW Items"]}}', '1:24: host.withheld[0]: no service named "LW Items"'),
    ('{"items": [{"name": "\xe9", "kind": "object"}]}', "1:2"),  # Latin-1, not UTF-8: near column 22
    ("", "1:1: not valid JSON"),
]


def case_bad_scenes():
    for n, (text, expected) in enumerate(BAD_SCENES):
        path = work("bad_scenes", "bad%d.json" % n)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        for command in (["run", "Items_Active"], ["show", "AxizLock_Panel"], ["scene"]):
            r = layoutsim(*command, "--scene", path, expect=EXIT_SCENE)
            one_error_line(r, "layoutsim: %s:%s" % (path, expected))
            check(r.stdout == "", "nothing runs on a bad scene", r)
    r = layoutsim("run", "Items_Active", "--scene", work("bad_scenes", "missing.json"), expect=EXIT_SCENE)
    one_error_line(r, "layoutsim: %s: cannot open the scene file" % work("bad_scenes", "missing.json"))
    # A file the process's address space can map but not read into: a bad
    # scene, named, where it was "the module aborted" and `scene` crashed.
    # Natively only, where the limit is the kernel's and no sanitizer
    # reserves its own shadow.
    if not args.emulator and not args.sanitized:
        import resource
        huge = work("bad_scenes", "huge.json")
        with open(huge, "wb") as f:
            f.truncate(1900 << 20)  # sparse: no disk space
        limit = 4500 << 20
        for command in (["run", "Items_Active"], ["scene"]):
            r = subprocess.run([args.layoutsim, *command, "--scene", huge], capture_output=True, text=True,
                               timeout=300, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            check(r.returncode == EXIT_SCENE, "exit code %d, expected %d" % (r.returncode, EXIT_SCENE), r)
            one_error_line(r, "layoutsim: %s: not enough memory to read the scene file" % huge)
        os.remove(huge)


def case_bad_scripts():
    bad = [
        ("clik Position", "step 1 'clik Position': unknown step 'clik'"),
        ("key 5; key", "step 2 'key': 'key' takes one key"),
        ("key ab", "step 1 'key ab': unknown key 'ab'"),
        ("key #70000", "step 1 'key #70000': key code must be #0 to #65535"),
        ("pick @1", "step 1 'pick @1': 'pick' takes a control and an entry"),
        ("pick @x 1", "step 1 'pick @x 1': control index must be @0 or more"),
        ('click "Position', "step 1 'click \"Position': unclosed quote"),
    ]
    for script, expected in bad:
        r = layoutsim("run", "AxizLock_Panel", "--input", script, expect=EXIT_SCRIPT)
        one_error_line(r, "layoutsim: --input: " + expected)
        check(r.stdout == "", "a bad script runs nothing", r)
    path = work("bad_scripts", "script.txt")
    with open(path, "w") as f:
        f.write("# a comment\nclick Position\nfrob\n")
    r = layoutsim("run", "AxizLock_Panel", "--input-file", path, expect=EXIT_SCRIPT)
    one_error_line(r, "layoutsim: %s: step 2 'frob': unknown step" % path)
    # Scripts that parse but name what the dialog does not have.
    missing = [
        ("AxizLock_Panel", "click Nowhere; confirm", "step 1 'click Nowhere': the dialog has no such control"),
        ("AxizLock_Panel", "key 5; click @12", "step 2 'click @12': the dialog has no such control"),
        ("SubP_DispPanel", "pick @8 9", "step 1 'pick @8 9': the choice has only 8 entries"),
        ("SubP_DispPanel", "pick @0 1", "step 1 'pick @0 1': a ButtonControl has no entries to pick"),
        ("HPB_CtlType", "click @0", "step 1 'click @0': a ChoiceControl cannot be clicked (use pick)"),
    ]
    for server, script, expected in missing:
        r = layoutsim("run", server, "--input", script, expect=EXIT_SCRIPT)
        line = one_error_line(r, "layoutsim: --input: " + expected)
        check("its controls: @0 " in line, "the error lists the controls", r)
        check("Script error: " in r.stdout and "cancelled" in r.stdout, "the report shows the cancelled dialog", r)
    # A script file that works, with comments and new lines.
    with open(path, "w") as f:
        f.write("# lock the position row\nclick Position\nkey 5\nconfirm\n")
    r = layoutsim("run", "AxizLock_Panel", "--input-file", path, expect=EXIT_OK)
    check("Script: click Position; key 5; confirm" in r.stdout and "LockAxis 4 1" in r.stdout, "script file runs", r)
    # As Notepad saves it: a byte order mark first, Windows line ends.
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbfclick Position\r\nkey 5\r\nconfirm\r\n")
    r = layoutsim("run", "AxizLock_Panel", "--input-file", path, expect=EXIT_OK)
    check("Script: click Position; key 5; confirm" in r.stdout and "LockAxis 4 1" in r.stdout,
          "a script file with a byte order mark runs", r)


# Hostile input at every entry point: (arguments, exit code, pattern of the one
# line on standard error, where: "native", "wine" or both). {name} stands for a
# fixture of hostile_fixtures(); a row whose fixture is missing is left out.
HOSTILE = [
    # Scene files: nesting that overflowed the readers' stacks (natively at
    # 100,000 levels, under Wine at 7,000), a number beyond a double, a folder.
    (["run", "Items_Active", "--scene", "{deep}"], EXIT_SCENE,
     r"^layoutsim: \S*deep\.json:1:73: nested more than 64 levels deep \(a scene file needs 4\)$", None),
    (["scene", "--scene", "{deep7000}"], EXIT_SCENE, r"deep7000\.json:1:73: nested more than 64 levels deep", None),
    (["run", "Items_Active", "--scene", "{overflow}"], EXIT_SCENE,
     r"overflow\.json:1:54: not valid JSON: the number 1E400 is out of range$", None),
    (["run", "Items_Active", "--scene", "{folder}"], EXIT_SCENE, r"folder: is a folder, not a scene file$", None),
    (["run", "Items_Active", "--scene", ""], EXIT_USAGE, r"run: --scene needs a file name", None),
    # Scripts: a folder, steps after the end, a file's error naming the file and
    # the step, a 10 MB label cut short, steps the run does not play (a warning).
    (["run", "AxizLock_Panel", "--input-file", "{folder}"], EXIT_SCRIPT, r"folder: is a folder, not a script file$", None),
    (["run", "AxizLock_Panel", "--input", "confirm; key 5"], EXIT_SCRIPT,
     r"^layoutsim: --input: step 2 'key 5' comes after step 1 'confirm', which ends the dialog$", None),
    (["run", "AxizLock_Panel", "--input-file", "{steps}"], EXIT_SCRIPT,
     r"steps\.txt: step 2 'click Nowhere': the dialog has no such control \(its controls: @0 \"X\"", None),
    (["run", "AxizLock_Panel", "--input-file", "{big}"], EXIT_SCRIPT,
     r"big\.txt: step 1 'click A{70,80}\u2026': the dialog has no such control", None),
    (["run", "AxizLock_Panel", "--input-file", "{bigbad}"], EXIT_SCRIPT,
     r"bigbad\.txt: step 1 'clack A{70,80}\u2026': unknown step 'clack", None),
    (["run", "Items_Active", "--input", "key 5"], EXIT_OK,
     r"^layoutsim: warning: --input: the script was not played: Items_Active has no dialog$", None),
    (["run", "AxizLock_Panel", "--input", "key enter; key 5"], EXIT_OK,
     r"^layoutsim: warning: --input: step 2 'key 5' was not played: the dialog closed at step 1 'key enter'$", None),
    (["run", "HPB_CtlType", "--scene", "{empty}", "--input", "key 5"], EXIT_OK,
     r"warning: --input: the script was not played: HPB_CtlType opened no dialog \(result 0, done\)$", None),
    # Modules: a folder, a missing file, a file that is no module (under Wine
    # in the system's words and the platform's path), a load hook that hangs.
    (["run", "Items_Active", "--transcript", "{folder}"], EXIT_USAGE, r"^layoutsim: cannot write \S*folder: it is a folder$", None),
    (["list", "--module", ""], EXIT_MODULE, r'^layoutsim: cannot load the module "": the file name is empty$', None),
    (["list", "--module", "{folder}"], EXIT_MODULE, r"^layoutsim: cannot load the module \S*folder: is a folder, not a module file$", None),
    (["run", "Items_Active", "--module", "{missing}"], EXIT_MODULE,
     r"^layoutsim: cannot load the module \S*missing\.so: cannot open shared object file", "native"),
    (["run", "Items_Active", "--module", "{missing}"], EXIT_MODULE,
     r"^layoutsim: cannot load the module [^/]*\\missing\.so: [A-Z].* \(error 126\)$", "wine"),
    (["list", "--module", "{deep}"], EXIT_MODULE, r"^layoutsim: cannot load the module \S*deep\.json: invalid ELF header$", "native"),
    (["list", "--module", "{deep}"], EXIT_MODULE,
     r"^layoutsim: cannot load the module [^/]*\\deep\.json: [A-Z].* \(error 193\)$", "wine"),
    (["run", "Items_Active", "--module", "{hang}", "--timeout", "1"], EXIT_HUNG,
     r"^layoutsim: the load hook of \S+ did not return within 1 s \(--timeout 1\)$", None),
    (["list", "--module", "{hang}", "--timeout", "0.5"], EXIT_HUNG, r"did not return within 0\.5 s", None),
    (["list", "--module", "{hang}", "--timeout", "0.5", "--in-process"], EXIT_HUNG, r"did not return within 0\.5 s", None),
    # The command line: each error names what is wrong and the help to read.
    (["run", "Items_Active", "--majr", "9"], EXIT_USAGE,
     r"^layoutsim: run: unknown option '--majr' \(did you mean --major\?\); `layoutsim run --help` lists its options$", None),
    (["runn", "Items_Active"], EXIT_USAGE, r"^layoutsim: unknown command 'runn' \(did you mean run\?\)", None),
    (["-V"], EXIT_USAGE, r"^layoutsim: unknown option '-V' \(did you mean --version\?\)", None),
    (["--scene", "x.json", "run"], EXIT_USAGE, r"'--scene' is an option of run, show, scene: the command comes first", None),
    (["run", "Items_Active", "--scene", "a", "--scene", "b"], EXIT_USAGE,
     r"^layoutsim: run: --scene is given 2 times; it takes one FILE; `layoutsim run --help`", None),
    (["validate", "--jbos", "3"], EXIT_USAGE, r"validate: unknown option '--jbos' \(did you mean --jobs\?\)", None),
    (["run"], EXIT_USAGE, r"run: the SERVER to run is missing", None),
    (["run", "Items_Active", "--major", "16"], EXIT_USAGE, r"run: --major: .*16.*; `layoutsim run --help`", None),
    (["show", "AxizLock_Panel", "SubP_DispPanel"], EXIT_USAGE, r"show: one SERVER only", None),
    (["show", "AxizLock_Panel", "--json"], EXIT_USAGE, r"show: with --json, name the picture file with --svg FILE", None),
    (["run", "AxizLock_Panel", "--svg", "-", "--json"], EXIT_USAGE, r"--svg - and --json would both write", None),
    (["run", "Items_Active", "Items_Lock", "--input", "a", "--input", "b", "--input", "c"], EXIT_USAGE,
     r"run: 3 scripts for 2 servers", None),
    (["run", "Items_Active", "Items_Actve"], EXIT_SERVER, r"no server named 'Items_Actve' in .* \(did you mean Items_Active\?\)", None),
    # Numbers: decimal only, the option and what is wrong named, never the parser's own words.
    (["run", "Items_Active", "--build", "0x10"], EXIT_USAGE,
     r"^layoutsim: run: --build: '0x10' is hexadecimal; give it in decimal \(16\), a whole number from 0 to 4095; ", None),
    (["run", "Items_Active", "--build", "abc"], EXIT_USAGE,
     r"^layoutsim: run: --build: 'abc' is not a number; give a whole number from 0 to 4095; `layoutsim run --help`", None),
    (["show", "AxizLock_Panel", "--build", ""], EXIT_USAGE, r"^layoutsim: show: --build: '' is not a number; give ", None),
    (["run", "Items_Active", "--major", "9.0"], EXIT_USAGE, r"run: --major: '9\.0' is not a whole number; give a whole", None),
    (["run", "Items_Active", "--build", "99999999999999999999999"], EXIT_USAGE, r"--build: '9+' is out of range; give", None),
    (["validate", "--seed", "-1"], EXIT_USAGE,
     r"^layoutsim: validate: --seed: '-1': must be 0 or more, up to 4294967295; `layoutsim validate --help`", None),
    (["validate", "--jobs", "+2"], EXIT_USAGE, r"validate: --jobs: '\+2': give the number without a sign", None),
    (["run", "Items_Active", "--timeout", "nan"], EXIT_USAGE,
     r"^layoutsim: run: --timeout: 'nan' is not a number; give seconds from 0\.1 to 86400 in decimal", None),
    (["list", "--timeout", "inf"], EXIT_USAGE, r"^layoutsim: list: --timeout: 'inf' is not a number", None),
    (["validate", "--timeout", "0x1p3"], EXIT_USAGE, r"validate: --timeout: '0x1p3' is not a number", None),
    (["run", "Items_Active", "--timeout", "0.01"], EXIT_USAGE, r"run: --timeout: '0\.01' is out of range; give seconds", None),
    # Script files: a size limit, a NUL byte or UTF-16 named, the same on both builds.
    (["run", "AxizLock_Panel", "--input-file", "{hugescript}"], EXIT_SCRIPT,
     r"hugescript\.txt: larger than 16 MiB, too large for a script file", None),
    (["run", "AxizLock_Panel", "--input-file", "/dev/urandom"], EXIT_SCRIPT,
     r"^layoutsim: /dev/urandom: larger than 16 MiB, too large for a script file", "native"),
    (["run", "AxizLock_Panel", "--input-file", "{zerobyte}"], EXIT_SCRIPT,
     r"zerobyte\.txt: line 2 holds a NUL byte; a script file is text$", None),
    (["run", "AxizLock_Panel", "--input-file", "{utf16}"], EXIT_SCRIPT, r"utf16\.txt: the script file is UTF-16; save it as UTF-8$", None),
    # Output names: an empty one is no name; what follows "--" is not an option.
    (["run", "AxizLock_Panel", "--svg", ""], EXIT_USAGE, r"^layoutsim: run: --svg needs a file name \(or - for standard output\)", None),
    (["show", "AxizLock_Panel", "--svg", ""], EXIT_USAGE, r"^layoutsim: show: --svg needs a file name", None),
    (["validate", "--junit", ""], EXIT_USAGE, r"^layoutsim: validate: --junit needs a name", None),
    (["validate", "--save-failures", ""], EXIT_USAGE, r"^layoutsim: validate: --save-failures needs a name", None),
    (["run", "Items_Active", "--transcript", ""], EXIT_USAGE, r"^layoutsim: run: --transcript needs a file name", None),
    (["run", "Items_Active", "--transcript", "-", "--json"], EXIT_USAGE,
     r"--transcript - and --json would both write to standard output", None),
    (["run", "Items_Active", "--", "--json"], EXIT_USAGE,
     r"^layoutsim: run: '--json' comes after '--', where nothing is read as an option; give options before the '--'; ", None),
]


def hostile_fixtures():
    f = {"folder": work("hostile", "folder", "x")[:-2], "empty": example("empty-selection.json"),
         "missing": work("hostile", "missing.so")}
    files = {
        "deep": '{"items":' + "[" * 100000 + "]" * 100000 + "}",
        "deep7000": '{"items":' + "[" * 7000 + "]" * 7000 + "}",
        "overflow": '{"items": [{"name": "A", "kind": "object", "points": 1E400}]}',
        "steps": "key 5\nclick Nowhere\nconfirm\n",
        "big": "click " + "A" * 10000000 + "\n",
        "bigbad": "clack " + "A" * 10000000 + "\n",
        "hugescript": "key 5\n" * ((16 << 20) // 6 + 1),
        "zerobyte": "key 5\nclick \0Position\n",
        "utf16": "\ufeffkey 5\n".encode("utf-16-le").decode("latin-1"),
    }
    scripts = ("steps", "big", "bigbad", "hugescript", "zerobyte", "utf16")
    for name, text in files.items():
        f[name] = work("hostile", name + (".txt" if name in scripts else ".json"))
        with open(f[name], "w", encoding="latin-1") as out:
            out.write(text)
    if args.hang_module:
        f["hang"] = args.hang_module
    return f


def case_hostile():
    f = hostile_fixtures()
    rows = 0
    for argv, code, pattern, where in HOSTILE:
        if where and where != ("wine" if args.emulator else "native"):
            continue
        try:
            argv = [a.format(**f) for a in argv]
        except KeyError:
            continue  # a fixture this build does not have
        r = layoutsim(*argv, expect=code)
        lines = r.stderr.splitlines()
        check(len(lines) == 1, "one line on standard error", r)
        check(re.search(pattern, lines[0]) is not None, "the line should match %r" % pattern, r)
        check(len(lines[0]) < 1100, "the line is not too long", r)
        rows += 1
    # Output that goes to standard output: the picture with --svg -.
    folder = f["folder"]
    for command in (["show", "SubP_DispPanel"], ["run", "SubP_DispPanel"]):
        r = subprocess.run(list(args.emulator) + [args.layoutsim, *command, "--input", "click 3", "--svg", "-"],
                           cwd=folder, capture_output=True)
        check(r.returncode == 0 and r.stdout.startswith(b"<?xml") and r.stdout.rstrip().endswith(b"</svg>"),
              "%s --svg - writes the picture alone to standard output" % command[0])
        check(not os.path.exists(os.path.join(folder, "-")), "no file named '-' is written")
    # Names with control characters are escaped in the text reports, written by JSON's rules in --json.
    path = work("hostile", "names.json")
    names = ["line\nbreak", "\x1b]0;title\x07", "\x1b[31mred"]
    with open(path, "w") as out:
        json.dump({"description": "escape \x1b[2J", "items": [{"name": n, "kind": "object"} for n in names],
                   "selection": names}, out)
    for command in (["scene"], ["run", "Items_Active"], ["run", "Items_Active", "--full"]):
        r = layoutsim(*command, "--scene", path, expect=EXIT_OK)
        check(not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", r.stdout) and "line\\x0Abreak" in r.stdout and
              "\\x1B]0;title\\x07" in r.stdout, "%s escapes control characters" % command[0], r)
    j = json.loads(layoutsim("run", "Items_Active", "--scene", path, "--json", expect=EXIT_OK).stdout)
    check(j["selection"]["before"] == names, "--json keeps the names")
    path = work("hostile", "show.svg")
    r = layoutsim("show", "SubP_DispPanel", "--json", "--svg", path, expect=EXIT_OK)
    check(json.loads(r.stdout)["dialogs"] and os.path.exists(path), "show --json --svg FILE writes both", r)
    print("%d hostile inputs, each one line and its exit code" % rows)


def case_several():
    # One load of the module: the second subpatch dialog opens with the
    # choice the first confirmed, on the scene as the first left it.
    r = layoutsim("run", "SubP_DispPanel", "SubP_DispPanel", "Items_Lock", "--input", "click 3; confirm",
                  "--input", "cancel", "--json", expect=EXIT_OK)
    runs = json.loads(r.stdout)
    check([j["server"] for j in runs] == ["SubP_DispPanel", "SubP_DispPanel", "Items_Lock"], "one report a server", r)
    check(runs[1]["scene"].endswith(", as SubP_DispPanel left it"), "the second runs on the scene the first left", r)
    check(runs[1]["dialogs"][0]["controls"][8]["valueAtOpen"] == 3, "the module remembers the confirmed choice", r)
    check(runs[0]["changes"] and not runs[1]["changes"] and runs[2]["script"] == "", "the scripts go in order", r)
    fresh = json.loads(layoutsim("run", "SubP_DispPanel", "--input", "cancel", "--json", expect=EXIT_OK).stdout)
    check(fresh["dialogs"][0]["controls"][8]["valueAtOpen"] == 7, "a fresh load starts from \"-\"")
    text = layoutsim("run", "Items_Lock", "Items_Unlock", expect=EXIT_OK).stdout
    check(text.count("Result: 0 (done)") == 2, "the text report has one report a server")
    path = work("several", "t.txt")
    layoutsim("run", "Items_Lock", "Items_Unlock", "--transcript", path, expect=EXIT_OK)
    with open(path) as t:
        lines = t.read().splitlines()
    check("ItemLock 1" in lines and any(l.startswith("ItemUnlock ") for l in lines),
          "--transcript holds both servers' commands")


def case_transcript():
    # `--transcript -`: the commands on standard output, in place of the report.
    folder = work("transcript", "stdout", "x")[:-2]
    r = subprocess.run(list(args.emulator) + [args.layoutsim, "run", "Items_Lock", "--scene", example("mixed-selection.json"),
                                              "--transcript", "-"], cwd=folder, capture_output=True)
    texts = [c["text"] for c in json.loads(layoutsim("run", "Items_Lock", "--scene", example("mixed-selection.json"),
                                                     "--json", expect=EXIT_OK).stdout)["transcript"]]
    check(r.returncode == 0 and r.stdout.decode("utf-8").replace("\r\n", "\n") == "".join(t + "\n" for t in texts),
          "--transcript - writes the commands alone to standard output: %r" % r.stdout[:300])
    check(not os.listdir(folder), "no file named '-' is written")
    path = work("transcript", "t.txt")
    for server, script in [("Items_Lock", ""), ("SubP_DispPanel", "click 2; key enter"), ("ItemsVis_VPort", "")]:
        r = layoutsim("run", server, "--scene", example("mixed-selection.json"), "--input", script, "--json",
                      "--transcript", path, expect=EXIT_OK)
        texts = [c["text"] for c in json.loads(r.stdout)["transcript"]]
        with open(path, "rb") as f:
            written = f.read().decode("utf-8")
        check(written == "".join(t + "\n" for t in texts), "--transcript holds the commands, one a line: " + server, r)
        check(texts, "something was sent: " + server, r)


def case_unicode():
    """Paths and texts are UTF-8 on both builds: files whose names hold
    Japanese and an accent open, are written, and are named as given."""
    folder = work("\u65e5\u672c\u8a9e \u00e9", "x")[:-2]
    scene = os.path.join(folder, "\u30b7\u30fc\u30f3 \u00e9.json")
    with open(scene, "w", encoding="utf-8") as f:
        f.write(layoutsim("scene", "--json", expect=EXIT_OK).stdout)
    script = os.path.join(folder, "\u624b\u9806 \u00e9.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("click Position\nkey 5\nconfirm\n")
    module = os.path.join(folder, "\u30e2\u30b8\u30e5\u30fc\u30eb \u00e9" + os.path.splitext(args.module)[1])
    shutil.copyfile(args.module, module)
    transcript = os.path.join(folder, "\u8a18\u9332 \u00e9.txt")
    picture = os.path.join(folder, "\u7d75 \u00e9.svg")

    r = layoutsim("scene", "--scene", scene, expect=EXIT_OK)
    check(r.stdout.startswith("Scene: %s\n" % scene), "scene names the file as given", r)
    r = layoutsim("run", "AxizLock_Panel", "--module", module, "--scene", scene, "--input-file", script,
                  "--transcript", transcript, "--svg", picture, "--json", expect=EXIT_OK)
    j = json.loads(r.stdout)
    check((j["module"], j["scene"]) == (module, scene), "the report names the module and the scene as given", r)
    with open(transcript, encoding="utf-8") as f:
        check(f.read() == "".join(c["text"] + "\n" for c in j["transcript"]) and j["transcript"],
              "the transcript is written under its name")
    _, texts, _ = svg_texts(picture)
    check("Axis Lock" in texts, "the picture is written under its name")
    r = layoutsim("list", "--module", module, expect=EXIT_OK)
    check(r.stdout.startswith("31 servers in %s\n" % module), "list loads the module and names it", r)
    r = layoutsim("validate", "--module", module, "--only", "V-LOAD", expect=EXIT_OK)
    check("1 passed, 0 failed" in r.stdout, "validate's cases load it in their own processes", r)
    missing = os.path.join(folder, "\u7121\u3044 \u00e9.json")
    r = layoutsim("run", "Items_Active", "--scene", missing, expect=EXIT_SCENE)
    one_error_line(r, "layoutsim: %s: cannot open the scene file" % missing)
    r = layoutsim("run", "AxizLock_Panel", "--input-file", os.path.join(folder, "\u7121\u3044 \u00e9.txt"),
                  expect=EXIT_SCRIPT)
    one_error_line(r, "layoutsim: %s: cannot read the script file" % os.path.join(folder, "\u7121\u3044 \u00e9.txt"))


def svg_texts(path):
    with open(path, "rb") as f:
        data = f.read()
    data.decode("utf-8")  # valid UTF-8
    root = ET.fromstring(data)  # well-formed XML
    ns = "{http://www.w3.org/2000/svg}"
    check(root.tag == ns + "svg", "an svg document: " + path)
    texts = ["".join(t.itertext()) for t in root.iter(ns + "text")]
    groups = [g for g in root.iter(ns + "g") if (g.get("class") or "").startswith("control ")]
    return root, texts, groups


NO_CHANGE = "\u7121\u5909\u66f4"  # the controller dialogs' no-change label, without its blank


def check_japanese_glyphs(svg):
    """The no-change label is drawn with real glyphs: a family the picture
    names covers it, and the label drawn alone differs from the same drawing
    on this system without the fonts that cover it (where it can only come
    out as boxes)."""
    fc_list = shutil.which("fc-list")
    check(fc_list is not None, "fc-list (Debian package fontconfig) is there to ask which fonts cover the label")
    charset = ":charset=" + " ".join("%x" % ord(c) for c in NO_CHANGE)
    listed = subprocess.run([fc_list, charset, "family"], capture_output=True, text=True).stdout.splitlines()
    covering = {name.strip() for line in listed for name in line.split(",")}
    root = ET.parse(svg).getroot()
    named = [f.strip().strip("'\"") for f in root.get("font-family", "").split(",")]
    check(covering, "an installed font covers %s (see tools/lib/deps.sh for the font package)" % NO_CHANGE)
    check(covering & set(named), "the picture names a family that covers %s: it names %s; installed: %s"
          % (NO_CHANGE, named, sorted(covering)))

    label = work("svg", "glyphs", "label.svg")
    with open(label, "w", encoding="utf-8") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="30" viewBox="0 0 60 15" '
                'font-family="%s" font-size="9"><rect width="100%%" height="100%%" fill="#fff"/>'
                '<text x="2" y="11" xml:space="preserve"> %s</text></svg>\n'
                % (root.get("font-family").replace("&", "&amp;").replace('"', "&quot;"), NO_CHANGE))
    files = subprocess.run([fc_list, charset, "file"], capture_output=True, text=True).stdout.splitlines()
    rejects = "".join("<glob>%s</glob>" % line.rsplit(":", 1)[0].strip() for line in files if line.strip())
    conf = work("svg", "glyphs", "without-japanese.conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0"?>\n<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
                '<cachedir>%s</cachedir><selectfont><rejectfont>%s</rejectfont></selectfont></fontconfig>\n'
                % (work("svg", "glyphs", "cache", "x")[:-2], rejects))
    drawn = {}
    for name, env in (("real", dict(os.environ)), ("boxes", dict(os.environ, FONTCONFIG_FILE=conf))):
        png = work("svg", "glyphs", name + ".png")
        p = subprocess.run([args.rsvg, label, "-o", png], capture_output=True, text=True, env=env)
        check(p.returncode == 0, "rsvg-convert draws the label (%s): %s" % (name, p.stderr))
        with open(png, "rb") as f:
            drawn[name] = f.read()
    check(drawn["real"] != drawn["boxes"],
          "%s is drawn with real glyphs: it looks the same as without the fonts that have them" % NO_CHANGE)


def case_svg():
    runs = [
        ("AxizLock_Panel", [], "click Position; key 5; confirm"),
        ("AxizLock_Panel", ["--scene", example("camera-first.json")], ""),
        ("HPB_CtlType", [], "pick @0 2; key 5; confirm"),
        ("HPB_CtlType", ["--build", "1539"], "key 3"),
        ("HPB_CtlType", ["--build", "1291"], "key 6; confirm"),
        ("HPB_CtlType", ["--build", "997"], "pick @0 3"),
        ("SubP_DispPanel", [], "click 3; pick @9 7"),
    ]
    for n, (server, extra, script) in enumerate(runs):
        path = work("svg", "%s-%d.svg" % (server, n))
        r = layoutsim("show", server, *extra, "--input", script, "--svg", path, "--json", expect=EXIT_OK)
        report = json.loads(r.stdout)
        dialog = report["dialogs"][0]
        root, texts, groups = svg_texts(path)
        check(len(groups) == 2 * len(dialog["controls"]), "every control drawn twice (as opened, after): " + path)
        joined = "\n".join(texts)
        check(dialog["title"] in texts, "the title is shown: " + path)
        for c in dialog["controls"]:
            if c["label"]:
                check(c["label"] in texts or c["label"] + "\u2020" in texts, "label %r is shown: %s" % (c["label"], path))
            for e in c.get("entries", []):
                check(e["label"] in texts or e["label"] + "\u2020" in texts, "entry %r is shown: %s" % (e["label"], path))
        chosen = [g for g in root.iter("{http://www.w3.org/2000/svg}rect") if g.get("class") == "cell chosen"]
        choices = [c for c in dialog["controls"] if c["type"] == "ChoiceControl"]
        check(len(chosen) == 2 * len(choices), "one chosen entry per choice and picture: " + path)
        bools = [c for c in dialog["controls"] if c["type"] == "BoolButtonControl"]
        on = [g for g in root.iter("{http://www.w3.org/2000/svg}rect") if g.get("class") == "bool on"]
        check(len(on) == sum(c["valueAtOpen"] for c in bools) + sum(c["value"] for c in bools),
              "bool buttons on as the record says: " + path)
        if "--build" in extra and int(extra[1]) <= 1539:
            check("\u7121\u5909\u66f4" in joined and "\u2020" in joined,
                  "the Shift-JIS label is shown converted and marked: " + path)
        if args.rsvg:
            png = path[:-4] + ".png"
            p = subprocess.run([args.rsvg, path, "-o", png], capture_output=True, text=True)
            check(p.returncode == 0 and p.stderr == "", "rsvg-convert draws %s: %s" % (path, p.stderr))
            with open(png, "rb") as f:
                check(f.read(8) == b"\x89PNG\r\n\x1a\n", "a PNG comes out: " + png)
            if NO_CHANGE in joined:
                check_japanese_glyphs(path)
    # `run --svg` draws the same picture.
    a, b = work("svg", "run.svg"), work("svg", "show.svg")
    layoutsim("run", "SubP_DispPanel", "--input", "click 1", "--svg", a, expect=EXIT_OK)
    layoutsim("show", "SubP_DispPanel", "--input", "click 1", "--svg", b, expect=EXIT_OK)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        check(fa.read() == fb.read(), "run --svg and show --svg agree")
    # The default picture name.
    folder = work("svg", "default", "x")[:-2]
    r = subprocess.run(list(args.emulator) + [args.layoutsim, "show", "SubP_DispPanel"], cwd=folder,
                       capture_output=True)
    check(r.returncode == 0 and os.path.exists(os.path.join(folder, "SubP_DispPanel.svg")),
          "show writes SERVER.svg by default")


def case_docs():
    with open(os.path.join(args.source, "docs", "servers.md"), encoding="utf-8") as f:
        servers_md = f.read()
    rows = re.findall(r"^\| (\d+) \| `(\w+)` \| (.+?) \|$", servers_md, re.M)
    entries = json.loads(layoutsim("list", "--json", expect=EXIT_OK).stdout)
    check([(int(n), name) for n, name, _ in rows] == [(e["index"], e["name"]) for e in entries],
          "docs/servers.md lists the servers in table order")
    for (n, name, text), e in zip(rows, entries):
        check(text == e["description"], "docs/servers.md and `list` agree on %s:\n  %s\n  %s" % (name, text, e["description"]))
    with open(os.path.join(args.source, "docs", "cli.md"), encoding="utf-8") as f:
        cli_md = f.read()
    for sub in ["list", "run", "show", "scene"]:
        for option in re.findall(r"^\s+(--[\w-]+)", layoutsim(sub, "--help", expect=EXIT_OK).stdout, re.M):
            check("`%s" % option in cli_md, "docs/cli.md documents %s %s" % (sub, option))
    for code in range(11):
        check(re.search(r"^\| %d \|" % code, cli_md, re.M), "docs/cli.md lists exit code %d" % code)
    for server in [e["name"] for e in entries if e["dialog"]]:
        check(server in cli_md, "docs/cli.md has script examples for " + server)


def installed_files(root):
    found = set()
    for folder, _, files in os.walk(root):
        for f in files:
            found.add(os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/"))
    return found


def plugin_files():
    """What the plugin component installs: the module, its texts and the dialog pictures."""
    pictures = ["pictures/%s.svg" % s["name"] for s in catalogue() if s["dialog"]]
    if args.emulator:
        return {"Vendrix.p", "INSTALL.txt", "servers.md", "CHANGELOG.md", "LICENSE.txt", *pictures}
    return {"lib/vendrix/Vendrix.so"} | {"share/doc/Vendrix/" + d for d in ["servers.md", "CHANGELOG.md", "LICENSE",
                                                                           *pictures]}


def case_install():
    prefix = work("install", "all")
    shutil.rmtree(prefix, ignore_errors=True)
    p = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix], capture_output=True, text=True)
    check(p.returncode == 0, "cmake --install: " + p.stdout + p.stderr)
    files = installed_files(prefix)
    docs = {"cli.md", "bench.md"}
    example_names = set(examples())
    if args.emulator:
        expected = plugin_files() | {"layoutsim.exe", "docs/cli.md", "docs/bench.md"}
        expected |= {"examples/" + e for e in example_names}
        program = os.path.join(prefix, "layoutsim.exe")
    else:
        expected = plugin_files() | {"lib/vendrix/layoutsim", "bin/layoutsim"}
        expected |= {"share/doc/Vendrix/" + d for d in docs}
        expected |= {"share/doc/Vendrix/examples/" + e for e in example_names}
        program = os.path.join(prefix, "bin", "layoutsim")
        check(os.path.islink(program), "bin/layoutsim is a link to the program beside the module")
    check(files == expected, "installed files:\n  extra %s\n  missing %s" % (sorted(files - expected), sorted(expected - files)))
    # The installed program finds the installed module by itself.
    r = subprocess.run(list(args.emulator) + [program, "list", "--json"], capture_output=True)
    listed = len(json.loads(layoutsim("list", "--json", expect=EXIT_OK).stdout))
    check(r.returncode == 0 and len(json.loads(r.stdout)) == listed, "the installed layoutsim lists every server")
    # The plugin component alone: what the user package holds.
    plugin = work("install", "plugin")
    shutil.rmtree(plugin, ignore_errors=True)
    p = subprocess.run([args.cmake, "--install", args.build, "--prefix", plugin, "--component", "plugin"],
                       capture_output=True, text=True)
    check(p.returncode == 0, "cmake --install --component plugin: " + p.stdout + p.stderr)
    check(installed_files(plugin) == plugin_files(), "plugin component: %s" % sorted(installed_files(plugin)))


def case_package():
    out = work("package", "x")[:-2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    config = os.path.join(args.build, "CPackConfig.cmake")
    p = subprocess.run([args.cpack, "--config", config, "-B", out], capture_output=True, text=True)
    check(p.returncode == 0, "cpack: " + p.stdout + p.stderr)
    zips = [f for f in os.listdir(out) if f.endswith(".zip")]
    check(len(zips) == 1 and re.fullmatch(r"Vendrix-\d+\.\d+\.\d+\.\d+-win64\.zip", zips[0]), "one package: %s" % zips)
    top = zips[0][:-4]
    with zipfile.ZipFile(os.path.join(out, zips[0])) as z:
        check(z.testzip() is None, "the ZIP reads back")
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        check(names == sorted(top + "/" + f for f in plugin_files()),
              "the package holds the plugin component: %s" % names)
        with open(args.module, "rb") as f:
            check(z.read(top + "/Vendrix.p") == f.read(), "Vendrix.p is the built module")
        with open(os.path.join(args.build, "packaging", "servers.md"), "rb") as f:
            check(z.read(top + "/servers.md") == f.read(), "servers.md is the users' reference")
        text = z.read(top + "/INSTALL.txt").decode("ascii")
        version = re.search(r"Vendrix-(\S+)-win64", top).group(1)
        check(text.startswith("Vendrix %s for Layout" % version), "INSTALL.txt names the version")
        check("\r\n" in text and "\n" not in text.replace("\r\n", ""), "INSTALL.txt has Windows line ends")
        check("Vendrix.p" in text and "servers.md" in text, "INSTALL.txt tells what to do with the files")



# ---------------------------------------------------------------------------
# The module in a child process: misbehaving modules (tests/modules) and
# files whose records point outside their image.


def test_module(variant):
    for name in sorted(os.listdir(args.test_modules)):
        if name.startswith("misbehaving-%s." % variant) and not name.endswith(".debug"):
            return os.path.join(args.test_modules, name)
    raise Failure("no test module %r in %s" % (variant, args.test_modules))


CRASH = r"(SIGSEGV \(segmentation fault\)|exception 0xC0000005 \(access violation\))"
START_UP = r"the start-up code of \S+ \((its constructors|DllMain)\)"

# (module variant, what it is run with, exit code, the one line). A load
# variant runs in list, run and show; an activation in run and show.
MISBEHAVING = [
    ("ok", "Crash", EXIT_CRASHED, r"^layoutsim: the module crashed in the activation of Crash: %s$" % CRASH),
    ("ok", "Abort", EXIT_ABORTED, r"^layoutsim: the module aborted in the activation of Abort$"),
    ("ok", "Exit", EXIT_ENDED, r"^layoutsim: the module ended the process in the activation of Exit \(exit code 0\)$"),
    ("ok", "Hang", EXIT_HUNG, r"^layoutsim: the activation of Hang did not return within 1 s \(--timeout 1\)$"),
    ("load-crash", None, EXIT_CRASHED, r"^layoutsim: the module crashed in the load hook of \S+: %s$" % CRASH),
    ("load-abort", None, EXIT_ABORTED, r"^layoutsim: the module aborted in the load hook of \S+$"),
    ("load-exit", None, EXIT_ENDED, r"^layoutsim: the module ended the process in the load hook of \S+ \(exit code 0\)$"),
    ("load-hang", None, EXIT_HUNG, r"^layoutsim: the load hook of \S+ did not return within 1 s \(--timeout 1\)$"),
    ("open-hang", None, EXIT_HUNG, r"^layoutsim: %s did not return within 1 s \(--timeout 1\)$" % START_UP),
]


def case_sandbox():
    rows = 0
    for variant, server, code, pattern in MISBEHAVING:
        module = ["--module", test_module(variant), "--timeout", "1"]
        commands = [["run", server or "Quiet"], ["show", server or "Quiet"]] + ([] if server else [["list"]])
        for command in commands:
            for json_flag in ([], ["--json"]):
                picture = work("sandbox", "%s-%s.svg" % (variant, command[0]))
                extra = ["--svg", picture] if command[0] == "show" else []
                r = layoutsim(*command, *module, *extra, *json_flag, expect=code)
                one_error_line(r, "layoutsim: ")
                check(re.search(pattern, r.stderr.splitlines()[0]), "the line should match %r" % pattern, r)
                if json_flag:
                    # Standard output stays one valid document: the failure, as the line says it.
                    doc = json.loads(r.stdout)
                    check(doc == {"error": r.stderr.splitlines()[0][len("layoutsim: "):], "exitCode": code},
                          "--json gives the failure as a document", r)
                elif command[0] != "run" or server is None:
                    check(r.stdout == "", "nothing on standard output when the child did not finish", r)
                check(not os.path.exists(picture), "no picture from a run that did not finish", r)
                rows += 1
    # The reports of the servers that returned stay (text); with JSON the
    # document is the failure alone, never half of the array.
    ok = ["--module", test_module("ok")]
    r = layoutsim("run", "Quiet", "Crash", *ok, expect=EXIT_CRASHED)
    check(r.stdout.startswith("Quiet on ") and "Crash on " not in r.stdout, "the report of Quiet stays", r)
    r = layoutsim("run", "Quiet", "Crash", *ok, "--json", expect=EXIT_CRASHED)
    check(json.loads(r.stdout).get("exitCode") == EXIT_CRASHED, "no half of a JSON array: the failure's document", r)
    # What the module prints goes to standard error, each line marked.
    for argv in (["run", "Print", "--json"], ["run", "Print", "Quiet", "--json"], ["show", "Print", "--json", "--svg",
                                                                                   work("sandbox", "print.svg")]):
        r = layoutsim(*argv, *ok, expect=EXIT_OK if argv[0] == "run" else EXIT_CHECK)
        if argv[0] == "run":
            reports = json.loads(r.stdout)
            check((reports if isinstance(reports, list) else [reports])[0]["server"] == "Print", "the report is whole", r)
        lines = r.stderr.splitlines()
        marked = [l for l in lines if l.startswith("[module] ")]
        check(len(marked) == 3 and '}"not JSON" from an activation' in marked[0], "the module's lines, marked", r)
        check("\x1b" not in r.stderr and "\\x1B]0;title" in marked[1], "escape sequences are written as text", r)
    r = layoutsim("list", "--module", test_module("load-print"), "--json", expect=EXIT_OK)
    check([e["name"] for e in json.loads(r.stdout)][:2] == ["Quiet", "Crash"], "list --json stays valid", r)
    check(len([l for l in r.stderr.splitlines() if l.startswith("[module] ")]) == 3, "the load hook's lines, marked", r)
    # --in-process keeps the module in layoutsim, with the same time limit.
    r = layoutsim("run", "Quiet", *ok, "--in-process", expect=EXIT_OK)
    check(r.stdout.startswith("Quiet on ") and r.stderr == "", "--in-process runs the module", r)
    r = layoutsim("run", "Hang", *ok, "--in-process", "--timeout", "1", expect=EXIT_HUNG)
    one_error_line(r, "layoutsim: the activation of Hang did not return within 1 s")
    # The child reads the command's standard input: a scene piped in reads
    # as it does in-process and from its file.
    if not args.emulator:
        with open(example("demo.json"), encoding="utf-8") as scene:
            piped = scene.read()
        want = layoutsim("run", "Items_Active", "--scene", example("demo.json"), expect=EXIT_OK).stdout
        for where in ([], ["--in-process"]):
            r = subprocess.run([args.layoutsim, "run", "Items_Active", "--scene", "/dev/stdin", *where], input=piped,
                               capture_output=True, text=True)
            check(r.returncode == EXIT_OK and r.stdout.replace("/dev/stdin", example("demo.json")) == want,
                  "a scene piped in %s reads as from its file" % (where or "the child"), r)
    print("%d misbehaving runs, each one line and its exit code" % rows)


def case_hostile_modules():
    folder = work("hostile_modules", "x")[:-2]
    made = subprocess.run([sys.executable, os.path.join(args.source, "tests", "modules", "hostile_copies.py"),
                           args.module, folder], capture_output=True, text=True, check=True).stdout.split()
    files = {os.path.basename(f).split(".")[0]: f for f in made}
    for variant in ("name-0x10", "defs-0x1000", "no-end"):
        files[variant] = test_module(variant)
    why = {
        "export-outside": r"_mod_descrip at 0x[0-9A-F]+ does not lie within the module's image",
        "export-at-end": r"_mod_descrip at 0x[0-9A-F]+ does not lie within the module's image \(40 bytes needed\)",
        "cut-short": r"the file is cut short: (segment|section) \d+ ends at byte \d+ of a \d+-byte file",
        "name-0x10": r"server record 1's name is at 0x10, outside the module's image",
        "defs-0x1000": r"the server table is at 0x1000, outside the module's image",
        "no-end": r"server record 8's class name is at 0xFFFFFFFFFFFFFFFF, outside",
    }
    for name, path in sorted(files.items()):
        for argv in (["list"], ["run", "Items_Active"], ["list", "--in-process"], ["show", "Items_Active", "--in-process"]):
            r = layoutsim(*argv, "--module", path, expect=EXIT_MODULE)
            line = one_error_line(r, "layoutsim: cannot load the module ")
            check(re.search(why[name], line), "%s: the line should match %r" % (name, why[name]), r)
    print("%d hostile module files refused" % len(files))


def layoutsim_to(stdout, *argv):
    command = list(args.emulator) + [args.layoutsim] + list(argv)
    with open(stdout, "wb") as out:
        r = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, timeout=300)
    r.args = command
    r.stdout = ""
    r.stderr = r.stderr.decode("utf-8").replace("\r\n", "\n")
    return r


def full_disk_script(folder):
    """The steps on a full disk, run in a mount namespace of their own
    with a small tmpfs at `folder`; prints what each step gave."""
    return r"""
set -u
D=$1; OUT=$2; L=$3
mount -t tmpfs -o size=512k tmpfs "$D" || exit 77
"$L" show SubP_DispPanel --input "click 3" --svg "$D/p.svg" >/dev/null 2>&1; echo "first $?"
cp "$D/p.svg" "$OUT/good.svg"
head -c 2M /dev/zero >"$D/filler" 2>/dev/null
"$L" show AxizLock_Panel --svg "$D/p.svg" >/dev/null 2>"$OUT/picture.err"; echo "picture $?"
cmp -s "$D/p.svg" "$OUT/good.svg" && echo "picture kept"
"$L" run Items_Active --transcript "$D/t.txt" >/dev/null 2>"$OUT/transcript.err"; echo "transcript $?"
TMPDIR=$D "$L" run Items_Active >/dev/null 2>"$OUT/report.err"; echo "report $?"
TMPDIR=$D "$L" validate --only V-LOAD --jobs 1 >/dev/null 2>"$OUT/validate.err"; echo "validate $?"
ls -A "$D" >"$OUT/left.txt"
"""


def case_outputs():
    # Standard output that does not take the report: exit 2 and a line.
    for argv in (["run", "Items_Active"], ["run", "Items_Active", "--json"], ["run", "Items_Active", "--in-process"],
                 ["scene", "--json"], ["list"], ["validate", "--quiet", "--only", "V-LOAD"]):
        r = layoutsim_to("/dev/full", *argv)
        check(r.returncode == EXIT_USAGE, "%s > /dev/full: exit code %d, expected 2" % (argv, r.returncode), r)
        check(r.stderr.splitlines()[-1] == "layoutsim: cannot write to standard output: No space left on device",
              "the last line names the cause", r)
    # A device is written in place, never replaced.
    if args.emulator:
        r = layoutsim("run", "Items_Active", "--transcript", "NUL", expect=EXIT_OK)
        check(not any(n.startswith(".NUL") for n in os.listdir(".")), "no temporary file beside NUL", r)
    else:
        r = layoutsim("run", "Items_Active", "--transcript", "/dev/null", expect=EXIT_OK)
        check(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"), "/dev/null is still a device", r)
        r = layoutsim("run", "Items_Active", "--transcript", "/dev/full", expect=EXIT_USAGE)
        one_error_line(r, "layoutsim: cannot write /dev/full: No space left on device")
    # Output paths are checked before anything runs.
    missing = work("outputs", "nope") + "/j.xml"
    r = layoutsim("validate", "--junit", missing, expect=EXIT_USAGE)
    one_error_line(r, "layoutsim: cannot write %s: the folder " % missing)
    check(r.stdout == "", "no case runs", r)
    r = layoutsim("run", "Items_Active", "--svg", missing, expect=EXIT_USAGE)
    check(r.stdout == "", "no report before the error", r)
    # Two runs writing the same picture at once: each picture whole.
    folder = work("outputs", "together", "x")[:-2]
    path = os.path.join(folder, "p.svg")
    for round_ in range(3):
        runs = [subprocess.Popen(list(args.emulator) + [args.layoutsim, "show", server, "--input", script,
                                                        "--svg", path], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
                for server, script in [("SubP_DispPanel", "click 3"), ("AxizLock_Panel", "click Position")] * 5]
        ended = [p.communicate(timeout=300) for p in runs]
        codes = [p.returncode for p in runs]
        check(codes == [0] * len(runs), "every writer succeeds: %s %s" % (codes, [e[1] for e in ended if e[1]]))
        svg_texts(path)  # parses whole
        check(os.listdir(folder) == ["p.svg"], "no temporary file is left: %s" % os.listdir(folder))
    # validate's folder of temporary files goes after the run.
    temp = work("outputs", "tmp", "x")[:-2]
    env = dict(os.environ, TMPDIR=temp, TMP=temp, TEMP=temp)
    before = wine_run_folders() if args.emulator else set()
    r = subprocess.run(list(args.emulator) + [args.layoutsim, "validate", "--only", "V-LOAD", "--only", "V-HEAP Items_Active"],
                       capture_output=True, text=True, env=env)
    check(r.returncode == 0 and "2 cases, each" in r.stdout, "validate runs: %s" % r.stderr)
    left = [n for n in os.listdir(temp) if not (args.emulator and n.startswith("wine-"))]  # Wine's own
    check(left == [], "validate leaves nothing in its temporary folder: %s" % left)
    if args.emulator:
        import time
        deadline = time.time() + 60
        while wine_run_folders() - before and time.time() < deadline:
            time.sleep(0.2)
        check(not wine_run_folders() - before, "validate's folder under Wine is removed: %s" % (wine_run_folders() - before))
    r = layoutsim("validate", "--only", "V-HEAP Items_Active", expect=EXIT_OK)
    check(" 1 case, each " in r.stdout, "one case is one case", r)
    r = layoutsim("validate", "--module", work("outputs", "none.so"), "--only", "V-LOAD", expect=EXIT_MODULE)
    # A full disk: natively, in a mount namespace of its own.
    if args.emulator or not shutil.which("unshare"):
        print("the full-disk steps run natively only")
        return
    disk, out = work("outputs", "disk", "x")[:-2], work("outputs", "disk-out", "x")[:-2]
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", full_disk_script(disk), "sh", disk, out,
                        args.layoutsim],
                       capture_output=True, text=True, timeout=300)
    if p.returncode == 77:
        print("no tmpfs could be mounted: the full-disk steps are left out")
        return
    steps = p.stdout.splitlines()
    check(steps[:3] == ["first 0", "picture 2", "picture kept"], "the picture survives a full disk: %s" % steps)
    check(steps[3:6] == ["transcript 2", "report 2", "validate 2"], "each output on a full disk fails: %s" % steps)
    errors = {name: open(os.path.join(out, name + ".err")).read() for name in ("picture", "transcript", "report", "validate")}
    check(errors["picture"] == "layoutsim: cannot write %s/p.svg: No space left on device\n" % disk, errors["picture"])
    check(errors["transcript"] == "layoutsim: cannot write %s/t.txt: No space left on device\n" % disk, errors["transcript"])
    check("cannot write the report to a temporary file: No space left on device" in errors["report"], errors["report"])
    check("cannot write temporary files in %s/" % disk in errors["validate"] and "No space left on device" in
          errors["validate"], errors["validate"])
    check(open(os.path.join(out, "left.txt")).read().split() == ["filler", "p.svg"], "nothing half-written is left")


def processes_with(text):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != os.getpid():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if text.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                pass
    return found


def wine_run_folders():
    """validate's folders in the Wine prefix's temporary folder, which
    Wine takes from the prefix rather than from TMPDIR."""
    import glob
    return set(glob.glob(os.path.join(args.build, "wineprefix", "drive_c", "users", "*", "Temp", "vendrix-validate-*")))


def case_signals():
    import signal
    import time
    temp = work("signals", "tmp", "x")[:-2]
    env = dict(os.environ, TMPDIR=temp, TMP=temp, TEMP=temp)
    # Copies of their own, so that their processes are told from those of
    # other tests.
    hang = work("signals", "modules", "ok" + os.path.splitext(test_module("ok"))[1])
    shutil.copy(test_module("ok"), hang)
    hang_load = ""
    if args.hang_module:
        hang_load = work("signals", "modules", "hang" + os.path.splitext(args.hang_module)[1])
        shutil.copy(args.hang_module, hang_load)
    transcript = work("signals", "t.txt")
    for argv, children in (
            (["run", "Hang", "--module", hang, "--transcript", transcript], 1),
            (["validate", "--module", hang_load, "--timeout", "60", "--jobs", "2"], 1)):
        if not argv[argv.index("--module") + 1]:
            continue
        for sig in (signal.SIGINT, signal.SIGTERM):
            before = wine_run_folders() if args.emulator else set()
            p = subprocess.Popen(list(args.emulator) + [args.layoutsim, *argv], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, env=env)
            module = argv[argv.index("--module") + 1]
            deadline = time.time() + 60
            while len(processes_with(module)) < 1 + children and time.time() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            p.send_signal(sig)
            code = p.wait(timeout=60)
            # Wine turns SIGINT into the console's Ctrl-C; SIGTERM ends it
            # outright, and its children with it.
            want = -sig if args.emulator and sig == signal.SIGTERM else 128 + sig
            check(code == want, "%s, %s: exit code %d, expected %d" % (argv[0], sig.name, code, want))
            # An ended child's process can take a moment to go (under Wine).
            deadline = time.time() + 10
            while processes_with(module) and time.time() < deadline:
                time.sleep(0.05)
            check(processes_with(module) == [], "%s, %s: no child is left" % (argv[0], sig.name))
            left = [n for n in os.listdir(temp) if not (args.emulator and n.startswith("wine-"))]  # Wine's own
            check(left == [], "%s, %s: no temporary file is left: %s" % (argv[0], sig.name, left))
            if args.emulator and sig == signal.SIGINT:
                # Other tests' runs come and go there too: this one's must go.
                deadline = time.time() + 60
                while wine_run_folders() - before and time.time() < deadline:
                    time.sleep(0.2)
                check(not wine_run_folders() - before, "%s, %s: validate's folder is removed: %s"
                      % (argv[0], sig.name, wine_run_folders() - before))
            check(not os.path.exists(transcript) and sorted(os.listdir(os.path.dirname(transcript))) == ["modules", "tmp"],
                  "%s, %s: no half file" % (argv[0], sig.name))
    print("signals end the children and leave nothing")

def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--layoutsim", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--rsvg", default="")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--hang-module", default="")
    parser.add_argument("--test-modules", default="")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("case")
    args = parser.parse_args()
    args.emulator = [a for a in args.emulator.split("|") if a]
    args.work = os.path.join(args.work, args.case)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    case = globals().get("case_" + args.case)
    if case is None:
        print("no case %r" % args.case, file=sys.stderr)
        return 2
    if args.emulator:
        # The first Windows program of a Wine session starts Wine's background
        # services, which keep the standard streams they were given. Give them
        # none of ours, or every captured run would wait for them to exit.
        subprocess.run(args.emulator + [args.layoutsim, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        case()
    except Failure as f:
        print("FAILED (%s, after %d checks): %s" % (args.case, checks, f), file=sys.stderr)
        return 1
    print("%s: %d checks passed" % (args.case, checks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
