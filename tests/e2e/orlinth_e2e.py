"""The whole program as a user runs it: the built executable, the Chrome helper it copies, a real Chromium
and the ChatGPT stand-in, on a private X display with a window manager and the accessibility bus.

The test's hands are those of a user: the window is read and driven through the accessibility tree
(AT-SPI, as a screen reader sees it), windows are closed through the window manager, and the browser is
only looked at (its window title, its DevTools list of tabs) or told what a user would do in it.

Use, from one unittest module per CTest test:

    import orlinth_e2e as e2e
    setUpModule = e2e.start_desktop         # one display, session bus and accessibility bus per process
    tearDownModule = e2e.stop_desktop

    class FirstBatch(e2e.Scenario):
        def test_it(self):
            site = self.stand_in()
            program = self.program()           # copies the helper, shows the window
            browser = self.browser(site)       # loads the helper copy, links
            ...

Paths come from the environment that CTest sets: ORLINTH_EXE (the program) and ORLINTH_STAND_IN (the
stand-in's executable). The port is the program's own, 47816, so these tests run one at a time.
"""

import csv
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

PORT = 47816
SCREEN = (1600, 1000)
ARTIFACTS = os.environ.get("ORLINTH_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "orlinth-e2e")

_desktop = None
pyatspi = None  # imported once the accessibility bus of the private display is up


def wait_until(what, timeout=10.0, interval=0.1, message=None):
    """Polls what() until it gives a true value, and returns it; fails the test after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(message() if callable(message) else (message or f"timed out after {timeout} s"))
        time.sleep(interval)


def _stop(process, grace=5.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Desktop:
    """Xvfb, a session D-Bus, the AT-SPI bus and a window manager; their variables go into os.environ,
    where everything started later (and pyatspi itself) finds them."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orlinth-e2e-desktop-")
        self.processes = []

    def start(self):
        runtime = os.path.join(self.root, "run")
        os.makedirs(runtime, mode=0o700)
        os.environ.update(XDG_RUNTIME_DIR=runtime, HOME=self.root, XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                          XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                     "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)
        global pyatspi
        import pyatspi as _pyatspi  # noqa: E402 (needs the bus variables above)
        pyatspi = _pyatspi
        # On a loaded machine the window manager can try the display before Xvfb accepts connections, and
        # then gives up at once; it is started again until it stays.
        window_manager = None

        def window_manager_up():
            nonlocal window_manager
            if window_manager is None or window_manager.poll() is not None:
                window_manager = self._spawn(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
            return subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0

        wait_until(window_manager_up, 30, message="the window manager did not start")

    def _spawn(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            _stop(process, 2)
        # The accessibility bus and its registry are started in sessions of their own, out of reach of the
        # process groups above; they are known by this desktop's folder in their command line or environment.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as file:
                    found = self.root.encode() in file.read()
                if not found:
                    with open(f"/proc/{pid}/environ", "rb") as file:
                        found = self.root.encode() in file.read()
                if found and int(pid) != os.getpid():
                    os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                continue
        shutil.rmtree(self.root, ignore_errors=True)


def start_desktop():
    global _desktop
    if _desktop is None:  # one per process: pyatspi stays on the bus it first found
        _desktop = Desktop()
        try:
            _desktop.start()
        except BaseException:
            stop_desktop()  # tearDownModule does not run after a failed setUpModule
            raise


def stop_desktop():
    global _desktop
    if _desktop:
        _desktop.stop()
        _desktop = None


# ---------------------------------------------------------------------------------------------------------
# The accessibility tree


def _role(node):
    try:
        return node.getRoleName()
    except Exception:  # a node that went away while being looked at
        return ""


def _name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def _description(node):
    try:
        return node.description or ""
    except Exception:
        return ""


def _walk(node, depth=0):
    yield node, depth
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is not None:
            yield from _walk(child, depth + 1)


def _matches(node, role, name):
    if role is not None and _role(node) != role:
        return False
    if name is None:
        return True
    if isinstance(name, re.Pattern):
        return bool(name.search(_name(node)))
    return _name(node) == name


def _showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


class Window:
    """The program's part of the accessibility tree: every top-level window of its process."""

    def __init__(self, pid):
        self.pid = pid

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def nodes(self):
        app = self.application()
        return [] if app is None else [node for node, _ in _walk(app)]

    def find_all(self, role=None, name=None, showing=True):
        return [n for n in self.nodes() if _matches(n, role, name) and (not showing or _showing(n))]

    def find(self, role=None, name=None, timeout=10.0, showing=True):
        """The first node of that role and name (a text, or a compiled pattern searched in the name)."""
        return wait_until(lambda: next(iter(self.find_all(role, name, showing)), None), timeout,
                          message=lambda: f"no {role} named {name!r} in:\n{self.dump()}")

    def has(self, role=None, name=None):
        return bool(self.find_all(role, name))

    def label(self, description, timeout=10.0):
        """The text of the label that the window describes so (a label's name is its text: what a screen
        reader reads; its description says which label it is)."""
        node = wait_until(lambda: next((n for n in self.find_all("label", showing=False)
                                        if _description(n) == description), None), timeout,
                          message=lambda: f"no label described as {description!r} in:\n{self.dump()}")
        return _name(node)

    def label_shown(self, description):
        return any(_description(n) == description for n in self.find_all("label"))

    def wait_label(self, description, expected, timeout=30.0):
        """Waits until that label reads the expected text (or matches a compiled pattern); returns it."""
        def reads():
            text = self.label(description)
            ok = expected.search(text) if isinstance(expected, re.Pattern) else text == expected
            return text if ok else None
        return wait_until(reads, timeout, interval=0.2,
                          message=lambda: f"{description} reads {self.label(description)!r}, not {expected!r}")

    def dump(self):
        app = self.application()
        if app is None:
            return "(the program is not in the accessibility tree)"
        lines = []
        for node, depth in _walk(app):
            if _showing(node) or depth == 0:
                lines.append("  " * depth + f"{_role(node)} {_name(node)!r}" + ("" if _enabled(node) else " (disabled)"))
        return "\n".join(lines)

    # The user's hands

    def press(self, role_or_node, name=None, timeout=10.0):
        node = self.find(role_or_node, name, timeout) if isinstance(role_or_node, str) else role_or_node
        wait_until(lambda: _enabled(node), timeout, message=f"{_role(node)} {_name(node)!r} stays disabled")
        action = node.queryAction()
        for index in range(action.nActions):
            if action.getName(index).lower() in ("press", "click", "activate"):
                action.doAction(index)
                return node
        raise AssertionError(f"{_role(node)} {_name(node)!r} cannot be pressed")

    def type_into(self, name, text, role="text"):
        node = self.find(role, name)
        node.queryEditableText().setTextContents(text)
        return node

    def text_of(self, name, role="text"):
        node = self.find(role, name)
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def enabled(self, role, name):
        return _enabled(self.find(role, name))

    def message_box(self, title, timeout=30.0):
        """A message box (the role Qt gives it is "alert" or "dialog") with that window title."""
        return wait_until(lambda: next((n for n in self.find_all() if _role(n) in ("alert", "dialog")
                                        and _name(n) == title), None), timeout,
                          message=lambda: f"no message box {title!r} in:\n{self.dump()}")

    def box_text(self, box):
        return [_name(n) for n, _ in _walk(box) if _role(n) == "label" and _name(n)]

    def answer(self, box, button):
        for node, _ in _walk(box):
            if _role(node) == "push button" and _name(node).replace("&", "") == button:
                return self.press(node)
        raise AssertionError(f"no button {button!r} in the box {_name(box)!r}")


# ---------------------------------------------------------------------------------------------------------
# The processes


class UserFolders:
    """A user's folders, Windows-style, inside one temporary folder that the test keeps if it fails."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.appdata = os.path.join(self.home, "AppData", "Roaming")
        self.localappdata = os.path.join(self.home, "AppData", "Local")
        self.tmp = os.path.join(root, "tmp")
        for folder in (self.home, self.appdata, self.localappdata, self.tmp):
            os.makedirs(folder, exist_ok=True)

    @property
    def main_folder(self):
        return os.path.join(self.home, "Pictures", "Orlinth")

    @property
    def local_dir(self):
        return os.path.join(self.localappdata, "Orlinth")

    @property
    def helper_copy(self):
        return os.path.join(self.local_dir, "chrome-helper")

    @property
    def log_path(self):
        return os.path.join(self.local_dir, "logs", "orlinth.log")

    @property
    def settings_path(self):
        return os.path.join(self.appdata, "Orlinth", "settings.json")

    def env(self):
        env = dict(os.environ)
        env.update(HOME=self.home, USERPROFILE=self.home, APPDATA=self.appdata, LOCALAPPDATA=self.localappdata,
                   TMPDIR=self.tmp)
        return env

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def write_settings(self, **values):
        """What a returning user has chosen before (the Settings dialog writes the same file)."""
        settings = {"main_folder": self.main_folder, "pause_seconds": 5, "timeout_minutes": 5,
                    "last_batch_folder": "", "window_geometry": ""}
        settings.update(values)
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w", encoding="utf-8") as file:
            json.dump(settings, file, indent=2, ensure_ascii=False)

    def settings(self):
        with open(self.settings_path, encoding="utf-8") as file:
            return json.load(file)

    def batch_folders(self):
        if not os.path.isdir(self.main_folder):
            return []
        return sorted(os.path.join(self.main_folder, name) for name in os.listdir(self.main_folder)
                      if os.path.isdir(os.path.join(self.main_folder, name)))


class Batch:
    """What a batch folder holds on disk."""

    def __init__(self, folder):
        self.folder = folder

    def images(self):
        # In the order the program numbers them: "002 - x.png" before "002 - x (2).png".
        return sorted((name for name in os.listdir(self.folder) if not name.startswith(".") and
                       name.lower().endswith((".png", ".jpg", ".jpeg", ".webp", ".gif"))),
                      key=lambda name: os.path.splitext(name)[0])

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as file:
            return file.read()

    def state(self):
        with open(os.path.join(self.folder, ".orlinth-batch.json"), encoding="utf-8") as file:
            return json.load(file)

    def items(self):
        return self.state()["items"]

    def statuses(self):
        """Each item's status in queue order; none before the program has written the state file."""
        try:
            return [item["status"] for item in self.items()]
        except FileNotFoundError:
            return []

    def status(self, number):
        statuses = self.statuses()
        return statuses[number - 1] if len(statuses) >= number else None

    def csv_rows(self):
        with open(os.path.join(self.folder, "prompts.csv"), encoding="utf-8-sig", newline="") as file:
            return list(csv.DictReader(file))


class Program:
    """The built orlinth executable as the user starts it."""

    def __init__(self, folders, executable):
        self.folders = folders
        env = folders.env()
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1")
        self.output = open(os.path.join(folders.root, "program-output.txt"), "ab")
        self.process = subprocess.Popen([executable], env=env, cwd=folders.home, stdout=self.output,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.window = Window(self.process.pid)

    def wait_shown(self, timeout=20.0):
        """Waits until the main window is in the accessibility tree with its Start button."""
        wait_until(lambda: self.process.poll() is None and self.window.has("push button", "Start"), timeout,
                   message=lambda: f"the window did not show (exit status {self.process.poll()}):\n"
                                   f"{self.window.dump()}")
        return self.window

    def x_window(self, title=None):
        """The X window id of the program's top-level window with that title; by default the main window, whose
        title counts the prompts during a run ("Orlinth · 1 of 3")."""
        pattern = f"^{re.escape(title)}$" if title else "^Orlinth( .+ [0-9]+ of [0-9]+)?$"
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                              pattern], capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def close_window(self, title=None):
        """Closes the window as its title bar's close button does, through the window manager."""
        window = wait_until(lambda: self.x_window(title), 10, message=f"no window titled {title or 'Orlinth'!r}")
        subprocess.run(["wmctrl", "-i", "-c", window], check=True)

    def wait_exit(self, timeout=30.0):
        return wait_until(lambda: self.process.poll() is not None, timeout,
                          message="the program did not exit") and self.process.returncode

    def kill(self):
        """A crash: nothing of the program's own shutdown runs."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def stop(self):
        _stop(self.process)
        self.output.close()


class StandIn:
    """The ChatGPT stand-in (tests/browser's site) run by itself, steered through its control addresses.
    `lasting` are page options that every set of options keeps (the page's layout and language)."""

    def __init__(self, folders, executable, options=(), lasting=()):
        self.lasting = list(lasting)
        options = self.lasting + list(options)
        args = [executable]
        if options:
            args += ["--options", ",".join(options)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=folders.env(), start_new_session=True)
        self.port = None
        self.host_rules = None
        for line in self.process.stdout:
            if line.startswith("port "):
                self.port = int(line.split()[1])
            match = re.search(r'--host-resolver-rules="([^"]+)"', line)
            if match:
                self.host_rules = match.group(1)
                break
        if not self.port or not self.host_rules:
            raise RuntimeError("the stand-in did not start")
        self._context = ssl.create_default_context()
        self._context.check_hostname = False
        self._context.verify_mode = ssl.CERT_NONE

    def get(self, path, host="chatgpt.com"):
        request = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", headers={"Host": host})
        with urllib.request.urlopen(request, context=self._context, timeout=10) as reply:
            return reply.read()

    def control(self, command, **query):
        path = "/__standin/" + command
        if query:
            path += "?" + urllib.parse.urlencode(query, safe=",")
        return self.get(path)

    def set_options(self, *options):
        self.control("options", set=",".join(self.lasting + list(options)))

    def sign_out(self):
        self.control("sign-out")

    def sign_in(self):
        self.control("sign-in")

    def image(self, name):
        """The exact bytes the site serves for the image <name> ("answer-1-1.png"), at any of its addresses."""
        return self.control("image", name=name)

    def requests(self):
        """Every address asked for so far, in order: [{"url": …, "ms": wall clock in ms}, …]."""
        return json.loads(self.control("requests"))

    def held_downloads(self):
        """How many image downloads the "hold_downloads" option has left hanging."""
        return json.loads(self.control("state"))["held_downloads"]

    def page_loads(self):
        """How many times ChatGPT's page has been loaded (each fresh chat loads it); /images, which only
        sends the browser on to /images/, is no load of its own."""
        return sum(1 for request in self.requests()
                   if re.fullmatch(r"https://chatgpt\.com/(images/)?", request["url"]))

    def wait_page_load(self, after, timeout=30.0):
        """Waits until the page has been loaded more than `after` times."""
        wait_until(lambda: self.page_loads() > after, timeout, message="ChatGPT's page was not loaded again")

    def stop(self):
        _stop(self.process)


class Browser:
    """A real Chromium with the helper loaded from the program's copy, as "Load unpacked" does."""

    def __init__(self, folders, site, extension):
        self.profile = os.path.join(folders.root, "chromium-profile")
        args = ["chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--disable-dev-shm-usage", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--password-store=basic", "--use-mock-keychain",
                f"--user-data-dir={self.profile}", f"--load-extension={extension}",
                f"--host-resolver-rules={site.host_rules}", "--ignore-certificate-errors",
                "--remote-debugging-port=0", "--window-position=820,0", "--window-size=780,900", "about:blank"]
        self.output = open(os.path.join(folders.root, "chromium-output.txt"), "ab")
        self.process = subprocess.Popen(args, env=folders.env(), stdout=self.output, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        port_file = os.path.join(self.profile, "DevToolsActivePort")

        def devtools_port():
            try:
                with open(port_file) as file:
                    return int(file.readline().strip() or 0)
            except (FileNotFoundError, ValueError):
                return 0

        self.devtools = wait_until(devtools_port, 30, message="Chromium did not start")

    def tabs(self):
        """The open pages, as DevTools lists them."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.devtools}/json/list", timeout=5) as reply:
            return [t for t in json.loads(reply.read()) if t.get("type") == "page"]

    def chatgpt_tabs(self):
        return [t for t in self.tabs() if t.get("url", "").startswith("https://chatgpt.com/")]

    def close_tab(self, tab):
        """What the user's click on a tab's close button does."""
        urllib.request.urlopen(f"http://127.0.0.1:{self.devtools}/json/close/{tab['id']}", timeout=5).read()

    def front_title(self):
        """The title of the browser window, which is that of the tab in front."""
        ids = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--class", "chromium"],
                             capture_output=True, text=True).stdout.split()
        for window in ids:
            title = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout
            if title.strip():
                return title.strip()
        return ""

    def stop(self):
        _stop(self.process)
        self.output.close()


def screenshot(path, window=None):
    """A PNG of the screen, or of one X window with its message boxes on top."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    args = ["import", "-silent", "-window", "root"]
    if window:
        subprocess.run(["xdotool", "windowraise", window], check=False)
        time.sleep(0.3)  # the raised window repaints
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        args += ["-crop", f"{value['Width']}x{value['Height']}+{value['Absolute upper-left X']}"
                          f"+{value['Absolute upper-left Y']}", "+repage"]
    subprocess.run(args + [path], check=True)
    return path


class Scenario(unittest.TestCase):
    """One user's session: fresh folders; whatever it started is stopped at the end, its folders are kept
    under ARTIFACTS when it failed."""

    executable = os.environ.get("ORLINTH_EXE", "")
    stand_in_executable = os.environ.get("ORLINTH_STAND_IN", "")
    # The stand-in page's layout ("2026") and language ("es") for the whole scenario; None: its defaults.
    # A subclass runs the same scenario on another page: class FirstBatch2026(FirstBatch): LAYOUT = "2026".
    LAYOUT = None
    LANG = None

    def setUp(self):
        self.folders = UserFolders(tempfile.mkdtemp(prefix="orlinth-e2e-"))
        self._stoppers = []

    def tearDown(self):
        for stopper in reversed(self._stoppers):
            stopper()
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not outcome.success:
            kept = os.path.join(ARTIFACTS, self.id().split(".")[-1])
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(self.folders.root, kept, symlinks=True, ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("chromium-profile"))
            print(f"\nKept the user's folders and the log in {kept}")
        shutil.rmtree(self.folders.root, ignore_errors=True)

    def stand_in(self, options=()):
        lasting = ([f"layout={self.LAYOUT}"] if self.LAYOUT else []) + ([f"lang={self.LANG}"] if self.LANG else [])
        site = StandIn(self.folders, self.stand_in_executable, options, lasting)
        self._stoppers.append(site.stop)
        return site

    def program(self, shown=True):
        program = Program(self.folders, self.executable)
        self._stoppers.append(program.stop)
        if shown:
            program.wait_shown()
        return program

    def browser(self, site):
        """Chromium with the program's copy of the helper; the copy must be there (the program made it)."""
        manifest = os.path.join(self.folders.helper_copy, "manifest.json")
        wait_until(lambda: os.path.exists(manifest), 10, message="the program did not copy the Chrome helper")
        browser = Browser(self.folders, site, self.folders.helper_copy)
        self._stoppers.append(browser.stop)
        return browser

    def screenshot(self, program, name):
        window = program.x_window()
        return screenshot(os.path.join(ARTIFACTS, "screenshots", name + ".png"), window)

    def assert_in_log(self, *lines, timeout=10.0):
        for line in lines:
            wait_until(lambda: line in self.folders.log(), timeout,
                       message=lambda: f"{line!r} is not in the log:\n{self.folders.log()[-3000:]}")
