#!/usr/bin/env python3
"""Runs clang-tidy with the root's .clang-tidy over every source file of src/ that a build compiles, as
that build compiles it (its compile_commands.json), several files at a time. Fails when any file draws a
diagnostic, and prints each one with its file and line; .clang-tidy makes every warning an error.

Usage: clang_tidy.py --build BUILD_DIR [--root SOURCE_ROOT] [--clang-tidy PATH] [--jobs N] [FILE_REGEX]
"""

import argparse
import concurrent.futures
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time

# The tests that run beside this one wait on timers, a browser and a program; they come first.
NICENESS = 10


def sources(root, build, pattern):
    """The files under root/src/ that the build compiles; the files that moc and the build generate live
    in the build folder, so they are never among them."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)
    src = os.path.join(os.path.realpath(root), "src") + os.sep
    files = set()
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(src) and re.search(pattern, path):
            files.add(path)
    return sorted(files)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--build", required=True, help="a build folder with compile_commands.json")
    parser.add_argument("--clang-tidy", default="clang-tidy")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("pattern", nargs="?", default="", help="only the files whose path matches")
    args = parser.parse_args(argv)

    if not shutil.which(args.clang_tidy):
        print(f"clang_tidy: {args.clang_tidy} is missing: install clang-tidy (scripts/install-deps.sh test)",
              file=sys.stderr)
        return 2
    files = sources(args.root, args.build, args.pattern)
    if not files:
        print(f"clang_tidy: no source of src/ in {args.build}/compile_commands.json", file=sys.stderr)
        return 2

    os.nice(NICENESS)  # for the clang-tidy processes, which inherit it

    def tidy(path):
        started = time.monotonic()
        done = subprocess.run([args.clang_tidy, "--quiet", f"-p={args.build}", path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return path, done.returncode, done.stdout, time.monotonic() - started

    started = time.monotonic()
    failed = []
    slowest = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, code, output, seconds in pool.map(tidy, files):
            slowest.append((seconds, os.path.relpath(path, args.root)))
            if code != 0:
                failed.append(path)
                # clang-tidy's count of what it left out of the headers it was not asked about says nothing.
                shown = [line for line in output.splitlines() if not re.match(r"^\d+ warnings? (generated|and)", line)
                         and "Suppressed" not in line and "Use -header-filter" not in line]
                print("\n".join(shown))
    slowest.sort(reverse=True)
    # The processor time tells what a run costs on an idle machine, whatever else ran beside this one.
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"clang-tidy: {len(files)} files in {time.monotonic() - started:.0f} s, {args.jobs} at a time, "
          f"{used.ru_utime + used.ru_stime:.0f} s of processor time; slowest: "
          + ", ".join(f"{name} {seconds:.0f} s" for seconds, name in slowest[:3]))
    if failed:
        print(f"clang-tidy: {len(failed)} file(s) with findings (see .clang-tidy)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
