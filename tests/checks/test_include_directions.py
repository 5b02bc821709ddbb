#!/usr/bin/env python3
"""The include-direction check against small source trees made for each case, with a stand-in Qt include
folder, so that it is known to fail where it should and to pass where it should."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import include_directions  # noqa: E402

# A stand-in for Qt's include folder: QtWidgets keeps forwarding stubs for classes now in QtGui.
QT_HEADERS = {
    "QtWidgets": ["QWidget", "QApplication", "QLabel", "qwidget.h", "qaction.h", "QtWidgets"],
    "QtGui": ["QGuiApplication", "QImage", "qaction.h", "QAction"],
    "QtCore": ["QString", "QObject"],
}

# (case, {file under src/orlinth: its text}, [expected "file:line" of each problem, in order])
CASES = [
    ("every folder includes what it sees", {
        "base/a.h": '#include "orlinth/platform/p.h"\n#include <QString>\n',
        "platform/p.h": '#include "orlinth/base/a.h"\n',
        "batch/b.h": '#include "orlinth/base/a.h"\n#include "orlinth/batch/c.h"\n',
        "batch/c.h": "",
        "shell/s.cpp": '#include "orlinth/base/a.h"\n#include <QGuiApplication>\n',
        "link/l.h": '#include "orlinth/base/a.h"\n',
        "run/r.h": '#include "orlinth/batch/b.h"\n#include "orlinth/shell/s.h"\n#include "orlinth/platform/p.h"\n',
        "chatgpt/c.cpp": '#include "orlinth/link/l.h"\n#include "orlinth/run/r.h"\n#include "orlinth/shell/s.h"\n',
        "ui/w.cpp": '#include "orlinth/chatgpt/c.h"\n#include "orlinth/batch/b.h"\n#include <QWidget>\n'
                    '#include <QtWidgets/QLabel>\n#include <QtWidgets>\n',
    }, []),
    ("an include upwards is named with its line", {
        "base/errors.cpp": '#include "orlinth/base/errors.h"\n\n#include "orlinth/run/generator.h"\n',
        "base/errors.h": "",
        "run/generator.h": "",
    }, ["src/orlinth/base/errors.cpp:3"]),
    ("a sideways include between subsystems", {
        "run/driver.h": '#pragma once\n#include "orlinth/chatgpt/page_selectors.h"\n',
        "chatgpt/chatgpt.cpp": '#include "orlinth/batch/naming.h"\n',
        "link/l.cpp": '#include "orlinth/shell/paths.h"\n',
        "batch/b.cpp": '  #  include "orlinth/shell/paths.h"\n',
    }, ["src/orlinth/batch/b.cpp:1", "src/orlinth/chatgpt/chatgpt.cpp:1", "src/orlinth/link/l.cpp:1",
        "src/orlinth/run/driver.h:2"]),
    ("platform stands on base alone", {
        "platform/p.cpp": '#include "orlinth/base/a.h"\n#include "orlinth/batch/b.h"\n',
    }, ["src/orlinth/platform/p.cpp:2"]),
    ("a widgets header outside ui, in each spelling", {
        "shell/settings.h": "#include <QString>\n#include <QWidget>\n",
        "run/w.cpp": "#include <QtWidgets/QApplication>\n#include <QtWidgets>\n#include <qwidget.h>\n",
        "base/g.cpp": "#include <QGuiApplication>\n#include <qaction.h>\n#include <QAction>\n",
    }, ["src/orlinth/run/w.cpp:1", "src/orlinth/run/w.cpp:2", "src/orlinth/run/w.cpp:3",
        "src/orlinth/shell/settings.h:2"]),
    ("a project header in another spelling", {
        "batch/batch.cpp": '#include "batch.h"\n#include "../base/text.h"\n#include "base/text.h"\n'
                           '#include "moc_batch.cpp"\n',
        "batch/batch.h": "",
        "base/text.h": "",
    }, ["src/orlinth/batch/batch.cpp:1", "src/orlinth/batch/batch.cpp:2", "src/orlinth/batch/batch.cpp:3"]),
    ("a folder or target the directions do not know", {
        "extra/x.h": '#include "orlinth/ui/w.h"\n',
        "ui/w.h": '#include "orlinth/extra/x.h"\n',
    }, ["src/orlinth/extra/", "src/orlinth/ui/w.h:1"]),
    ("commented-out and non-source files are not read", {
        "base/a.cpp": '// #include "orlinth/ui/w.h"\n',
        "base/notes.txt": '#include "orlinth/ui/w.h"\n',
    }, []),
]


def write_tree(root, files):
    for relative, text in files.items():
        path = os.path.join(root, "src", "orlinth", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


def write_qt(root):
    for module, names in QT_HEADERS.items():
        os.makedirs(os.path.join(root, module))
        for name in names:
            open(os.path.join(root, module, name), "w").close()
    return os.path.join(root, "QtWidgets")


class IncludeDirections(unittest.TestCase):
    def setUp(self):
        self.qt = tempfile.TemporaryDirectory()
        self.widgets_dir = write_qt(self.qt.name)

    def tearDown(self):
        self.qt.cleanup()

    def test_cases(self):
        widgets = include_directions.widget_headers(self.widgets_dir)
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                problems = include_directions.check_tree(root, widgets)
                where = [problem.split(": ")[0] for problem in problems]
                self.assertEqual(where, expected, "\n".join(problems))

    def test_the_program_fails_naming_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"base/errors.cpp": '#include "orlinth/run/generator.h"\n'})
            script = os.path.join(HERE, "include_directions.py")
            failed = subprocess.run([sys.executable, script, "--root", root, "--widgets-dir", self.widgets_dir],
                                    capture_output=True, text=True)
            self.assertEqual(failed.returncode, 1)
            self.assertIn("src/orlinth/base/errors.cpp:1: base/ includes orlinth/run/generator.h", failed.stdout)

            write_tree(root, {"base/errors.cpp": '#include "orlinth/base/text.h"\n'})
            passed = subprocess.run([sys.executable, script, "--root", root, "--widgets-dir", self.widgets_dir],
                                    capture_output=True, text=True)
            self.assertEqual((passed.returncode, passed.stdout), (0, ""))

    def test_a_missing_qt_folder_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"base/a.h": ""})
            script = os.path.join(HERE, "include_directions.py")
            result = subprocess.run([sys.executable, script, "--root", root, "--widgets-dir",
                                     os.path.join(root, "no-such-folder")], capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()
