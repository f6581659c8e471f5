#!/usr/bin/python3
"""Desktop notices of the native window, on a virtual display and a private
session bus that the test's own stand-in notification service answers on.

WebKitWebDriver starts the window (`--automation`) and the page starts
downloads with a stand-in yt-dlp. A download that ends while the window has
the focus tells the desktop nothing; one that ends while another window has
the focus makes exactly one Notify call, titled with the download's title and
saying "下载完成"; the notice is taken away once the window has the focus
again; two downloads ending together make one notice that counts them; and a
click on a notice (the service reporting its default action) raises the
window.

usage: window_notify.py BINARY
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PRODUCT = "Tessaro下载器"
# Nothing here takes long; these only guard against a hang.
START_S = 30
END_S = 30
# Longer than the program's batching of ends into one notice.
QUIET_S = 3


def fail(message, logs=()):
    print(f"FAIL: {message}", file=sys.stderr)
    for path in logs:
        if os.path.exists(path):
            print(f"--- {os.path.basename(path)} ---", file=sys.stderr)
            with open(path, encoding="utf-8", errors="replace") as f:
                print(f.read(), file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def send(url, method, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as res:
            return json.load(res)["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {url}: {e.read().decode(errors='replace')}") from None


def wait_until(what, check, timeout, logs):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail(f"{what} did not happen within {timeout} s", logs)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("TESSARO_WINDOW_TEST_INNER"):
        os.environ["TESSARO_WINDOW_TEST_INNER"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                               "dbus-run-session", "--", sys.executable, *sys.argv])
    binary = os.path.realpath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="tessaro-notify-")
    children = []
    try:
        return run(binary, scratch, children)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def run(binary, scratch, children):
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_RUNTIME_DIR=runtime, GSETTINGS_BACKEND="memory", TESSARO_LOG="debug",
               NO_AT_BRIDGE="1")
    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                 "all_proxy"):
        env.pop(name, None)
    notices = os.path.join(scratch, "notices.jsonl")
    program = os.path.join(scratch, "program.log")
    logs = (notices, program)
    open(notices, "w").close()

    service = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "notification_service.py"),
                                notices], env=env, stdout=subprocess.PIPE, text=True)
    children.append(service)
    if service.stdout.readline().strip() != "ready":
        fail("the stand-in notification service did not start", logs)

    # A yt-dlp that "downloads" at once: one destination line, one at 100 %.
    fake = os.path.join(scratch, "fake-yt-dlp")
    with open(fake, "w") as f:
        f.write(f"""#!/bin/sh
[ "$1" = --version ] && {{ echo 2024.01.01; exit 0; }}
echo "[download] Destination: {home}/fake.mp4"
echo "[download] 100.0% of 1.00MiB at 1.00MiB/s ETA 00:00"
""")
    os.chmod(fake, 0o755)

    port = free_port()
    with open(program, "w") as out:
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                  env=env, stdout=out, stderr=subprocess.STDOUT)
    children.append(driver)
    origin = f"http://127.0.0.1:{port}"

    def driver_ready():
        try:
            return send(f"{origin}/status", "GET")["ready"]
        except (OSError, RuntimeError):
            return False

    wait_until("WebKitWebDriver's start", driver_ready, START_S, logs)
    session = send(f"{origin}/session", "POST", {"capabilities": {"alwaysMatch": {
        "browserName": PRODUCT,
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
    base = f"{origin}/session/{session['sessionId']}"

    def page(body, *args):
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
                  ".then(done, (e) => done({failed: String(e)}));")
        value = send(f"{base}/execute/async", "POST", {"script": script, "args": list(args)})
        if isinstance(value, dict) and "failed" in value:
            fail(f"the page's script failed: {value['failed']}", logs)
        return value

    call = """const call = async (command, body) => {
        const res = await fetch('ipc://localhost/' + command,
                                {method: 'POST', body: JSON.stringify(body)});
        if (res.status !== 200) throw new Error(command + ': ' + (await res.text()));
        return res.json();
      };"""

    def link_box():
        try:
            return send(f"{base}/element", "POST",
                        {"using": "xpath", "value": '//textarea[@aria-label="链接"]'})
        except RuntimeError:
            return None

    try:
        wait_until("the page's link box", link_box, START_S, logs)
        page(call + """const settings = await call('get_settings', {});
            await call('save_settings', {settings: {...settings, ytdlp_path: args[0]}});""", fake)

        def download(*titles):
            requests = [{
                "url": f"http://127.0.0.1:9/{title}", "title": title, "thumbnail": None,
                "mode": {"kind": "video", "quality": "best", "container": "mp4"},
                "output_dir": os.path.join(home, "Downloads"), "filename_template": None,
                "subtitles": {"enabled": False, "auto_generated": False, "embed": False,
                              "languages": []},
                "embed_metadata": False, "embed_thumbnail": False, "write_thumbnail": False,
                "speed_limit": None, "proxy": None, "cookies_from_browser": None,
                "playlist_items": None, "extra_args": []} for title in titles]
            page(call + "for (const request of args[0]) await call('start_download', {request});",
                 requests)
            wait_until(f"the end of {', '.join(titles)}", lambda: page(
                call + "const done = (await call('get_history', {})).filter("
                "(h) => h.status === 'completed').map((h) => h.title);"
                "return args[0].every((t) => done.includes(t));", list(titles)), END_S, logs)

        def calls(method=None):
            with open(notices, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
            return [e for e in entries if method is None or e["method"] == method]

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                                  timeout=30).stdout.split()

        def stack():
            # The root's children from the bottom of the stack to its top
            # (xwininfo lists them from the top down).
            tree = subprocess.run(["xwininfo", "-root", "-children"], env=env,
                                  capture_output=True, text=True, timeout=30).stdout
            return [int(line.split()[0], 16) for line in reversed(tree.splitlines())
                    if line.strip().startswith("0x")]

        def stacked_above(upper, lower):
            order = stack()
            return order.index(int(upper)) > order.index(int(lower))

        def logged(text):
            with open(program, encoding="utf-8", errors="replace") as f:
                return text in f.read()

        window = xdotool("search", "--sync", "--onlyvisible", "--class",
                         "com.tessaro.downloader")[0]

        # In the window itself the person sees the end; the desktop is told nothing.
        xdotool("windowfocus", "--sync", window)
        download("seen in the window")
        wait_until("the focused end in the log",
                   lambda: logged("download ended while the window had the focus"), END_S, logs)
        time.sleep(QUIET_S)
        if calls("Notify"):
            fail(f"a notice for a download seen in the window: {calls('Notify')}", logs)

        # Another window takes the focus; the next end becomes one notice.
        thief = subprocess.Popen(["xev", "-name", "focus-thief", "-geometry", "200x100+0+0"],
                                 env=env, stdout=subprocess.DEVNULL)
        children.append(thief)
        other = xdotool("search", "--sync", "--onlyvisible", "--name", "focus-thief")[0]
        xdotool("windowfocus", "--sync", other)
        download("finished elsewhere")
        wait_until("the Notify call", lambda: calls("Notify"), END_S, logs)
        time.sleep(QUIET_S)
        shown = calls("Notify")
        if len(shown) != 1:
            fail(f"expected exactly one Notify call, got {len(shown)}: {shown}", logs)
        notice = shown[0]
        expected = {"summary": "finished elsewhere", "body": "下载完成",
                    "desktop_entry": "com.tessaro.downloader"}
        got = {key: notice[key] for key in expected}
        if got != expected:
            fail(f"the notice says {got}, expected {expected}", logs)
        if "default" not in notice["actions"]:
            fail(f"the notice offers no click: {notice['actions']}", logs)

        # Back in the window by the person's own doing, the notice is stale and
        # is taken away.
        xdotool("windowfocus", "--sync", window)
        wait_until("the notice being taken away", lambda: calls("CloseNotification"), END_S, logs)
        if calls("CloseNotification")[0]["id"] != notice["id"]:
            fail(f"another notice was taken away: {calls('CloseNotification')}", logs)

        # Away again, two downloads that end together make one notice that
        # counts them. (On a machine too busy to end them within the batch,
        # the second notice replaces the first rather than joining it.)
        xdotool("windowfocus", "--sync", other)
        download("together one", "together two")
        wait_until("the counting notice",
                   lambda: calls("Notify")[-1]["summary"] == "2 个下载已结束", END_S, logs)
        time.sleep(QUIET_S)
        later = calls("Notify")[1:]
        if (later[-1]["body"] != "2 个完成" or len(later) > 2 or
                (len(later) == 2 and later[1]["replaces_id"] != later[0]["id"])):
            fail(f"the notices for two downloads ending together: {later}", logs)

        # A click on the notice raises the window above the one that has the
        # focus. (Whether it also gets the focus is the window manager's call,
        # and there is none here.)
        if stacked_above(window, other):
            fail("the window was already above the other one before the click", logs)
        service.send_signal(signal.SIGUSR1)
        wait_until("the window coming to the front",
                   lambda: logged("notice clicked: presenting the window"), END_S, logs)
        wait_until("the window raised above the other", lambda: stacked_above(window, other),
                   END_S, logs)
    finally:
        send(base, "DELETE")
    print("ok: one notice per batch of downloads ended in the background, none in the window")
    return 0


if __name__ == "__main__":
    sys.exit(main())
