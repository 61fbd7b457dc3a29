"""Runs a file check on copies of a module that each break one thing.

pe_mutations.py and elf_mutations.py build the cases; this runs them: the
module itself must pass, and each copy must fail with the line that names
its fault.
"""
import os
import subprocess

# A Windows path of the kind a build on Windows would leave.
WINDOWS_PATH = "C:\\Users\\dev\\vendrix\\axis\\axis_dialog.cpp"


def forbidden_folders(options):
    return [options[i + 1] for i, option in enumerate(options[:-1]) if option == "--forbid-path"]


def path_cases(options):
    """A source file named by its absolute path, as debug information or
    __FILE__ leave it, and a Windows path; both as data after the file."""
    cases = [("windows path", "absolute paths (1), such as 'C:\\\\Users",
              lambda d: d.extend(WINDOWS_PATH.encode("utf-16-le")))]
    for folder in forbidden_folders(options)[:1]:
        source = folder.rstrip("/") + "/axis/axis_dialog.cpp"
        cases.append(("build path", f"{folder.rstrip('/')} appears once",
                      lambda d, s=source: d.extend(s.encode() + b"\0")))
    return cases


def run(check, module, workdir, cases):
    """check: the check's command without the file. Prints one line per case
    that the check let through; returns 1 if any, else 0."""
    os.makedirs(workdir, exist_ok=True)
    baseline = subprocess.run(check + [module], capture_output=True, text=True)
    if baseline.returncode != 0:
        print(f"{module} itself fails the check, so the cases below prove nothing:")
        print(baseline.stdout + baseline.stderr, end="")
        return 1
    with open(module, "rb") as f:
        original = f.read()
    missed = []
    for label, expected, patch in cases:
        data = bytearray(original)
        patch(data)
        # Each copy keeps the module's name, which some checks read.
        folder = os.path.join(workdir, label.replace(" ", "_"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, os.path.basename(module))
        with open(path, "wb") as out:
            out.write(data)
        result = subprocess.run(check + [path], capture_output=True, text=True)
        if result.returncode != 1 or expected not in result.stdout:
            missed.append(label)
            print(f"{label}: check exited {result.returncode} without '{expected}'; it printed:")
            print(result.stdout + result.stderr, end="")
    print(f"{len(cases) - len(missed)} of {len(cases)} broken copies rejected")
    return 1 if missed else 0
