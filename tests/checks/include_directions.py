#!/usr/bin/env python3
"""Fails, naming file and line, when an include in src/orlinth/ runs against the directions.

Each folder of src/orlinth/ is a subsystem and may include only from the folders it stands on:

    base      nothing but itself (and platform)
    platform  base
    batch     base                shell     base
    link      base                run       batch, shell, base
    chatgpt   link, run, shell, base
    ui        every folder

Every folder may use platform. Only ui may include a Qt Widgets header; the set of those is read from
Qt's own QtWidgets include folder, so a header that Qt moves in or out of the module is judged as Qt has
it. A header of the project is spelled one way only, "orlinth/<folder>/<module>.h", so that this check
(and a reader) sees where every include goes.

Usage: include_directions.py --widgets-dir QT_WIDGETS_INCLUDE_DIR [--root SOURCE_ROOT]
"""

import argparse
import os
import re
import sys

# Which folders each folder may include from, besides itself and platform.
SEES = {
    "base": set(),
    "platform": {"base"},
    "batch": {"base"},
    "shell": {"base"},
    "link": {"base"},
    "run": {"batch", "shell", "base"},
    "chatgpt": {"link", "run", "shell", "base"},
    "ui": {"base", "batch", "run", "link", "chatgpt", "shell"},
}
SEES_WIDGETS = {"ui"}
ANY_MAY_USE = "platform"

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
PROJECT_RE = re.compile(r"^orlinth/([^/]+)/")


def widget_headers(widgets_dir):
    """The names that only QtWidgets answers: its own headers, minus the forwarding stubs it keeps for
    classes that now live in another module (qaction.h and the like)."""
    if not widgets_dir or not os.path.isdir(widgets_dir):
        return None
    qt_root = os.path.dirname(os.path.normpath(widgets_dir))
    elsewhere = set()
    for module in os.listdir(qt_root):
        module_dir = os.path.join(qt_root, module)
        if module != "QtWidgets" and os.path.isdir(module_dir):
            elsewhere.update(os.listdir(module_dir))
    return {name for name in os.listdir(widgets_dir) if name not in elsewhere} | {"QtWidgets"}


def is_widget_header(target, widgets):
    if target == "QtWidgets" or target.startswith("QtWidgets/"):
        return True
    return "/" not in target and target in widgets


def check_file(path, relative, folder, src_orlinth, widgets):
    """The problems of one file, each as "relative:line: text"."""
    problems = []
    with open(path, encoding="utf-8", errors="replace") as source:
        lines = source.read().splitlines()
    for number, line in enumerate(lines, start=1):
        match = INCLUDE_RE.match(line)
        if not match:
            continue
        quote, target = match.groups()
        where = f"{relative}:{number}"
        project = PROJECT_RE.match(target)
        if project:
            to = project.group(1)
            if to not in SEES:
                problems.append(f"{where}: includes {target}, from a folder the directions do not know")
            elif to != folder and to != ANY_MAY_USE and to not in SEES[folder]:
                seen = ", ".join(sorted(SEES[folder] | {ANY_MAY_USE})) or "nothing"
                problems.append(f"{where}: {folder}/ includes {target}, but {folder}/ sees only {seen}")
            continue
        if quote == '"':
            # Any other spelling of a project header (relative to the file, or to src/orlinth/).
            here = os.path.join(os.path.dirname(path), target)
            for candidate in (here, os.path.join(src_orlinth, target)):
                candidate = os.path.normpath(candidate)
                if os.path.isfile(candidate) and candidate.startswith(src_orlinth + os.sep):
                    spelled = os.path.relpath(candidate, os.path.dirname(src_orlinth)).replace(os.sep, "/")
                    problems.append(f'{where}: spell the include "{spelled}", not "{target}"')
                    break
        if folder not in SEES_WIDGETS and is_widget_header(target, widgets):
            problems.append(f"{where}: {folder}/ includes <{target}> from Qt Widgets, which only ui/ sees")
    return problems


def check_tree(root, widgets):
    """Every problem under root/src/orlinth, sorted by file and line."""
    src_orlinth = os.path.normpath(os.path.join(root, "src", "orlinth"))
    problems = []
    for folder in sorted(os.listdir(src_orlinth)):
        folder_path = os.path.join(src_orlinth, folder)
        if not os.path.isdir(folder_path):
            continue
        if folder not in SEES:
            problems.append(f"src/orlinth/{folder}/: a folder the directions do not know; give it its place in "
                            f"tests/checks/include_directions.py")
            continue
        for directory, _, files in sorted(os.walk(folder_path)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(directory, name)
                    relative = os.path.relpath(path, root).replace(os.sep, "/")
                    problems += check_file(path, relative, folder, src_orlinth, widgets)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--widgets-dir", required=True, help="Qt's QtWidgets include folder")
    args = parser.parse_args(argv)

    widgets = widget_headers(args.widgets_dir)
    if widgets is None:
        print(f"include_directions: no Qt Widgets headers in {args.widgets_dir}", file=sys.stderr)
        return 2
    problems = check_tree(args.root, widgets)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the directions (see tests/checks/include_directions.py)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
