#!/usr/bin/env python3
"""One program per data folder, with the browser bridge.

Starts `tessaro --serve --port 0` on a home of its own and saves a setting
through it, then starts a second `--serve` on the same home: that one must end
with status 1 and the one line that names the folder, and leave every file of
the folder as it was. The first keeps answering and saving. After the first is
killed with SIGKILL, the next start owns the folder and reads what the first
saved.

usage: serve_instance.py TESSARO_BINARY
"""

import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

READY_PREFIX = "Tessaro下载器: http://127.0.0.1:"


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


class Bridge:
    def __init__(self, binary, env):
        self.process = subprocess.Popen(
            [binary, "--serve", "--port", "0"], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        check(line.startswith(READY_PREFIX), f"no address from the bridge: {line!r}")
        address, _, self.token = line.strip()[len(READY_PREFIX):].partition("/#token=")
        self.port = int(address.partition("/")[0])

    def call(self, command, args=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("POST", f"/ipc/{command}", body=json.dumps(args or {}),
                     headers={"Authorization": f"Bearer {self.token}",
                              "Content-Type": "application/json"})
        response = conn.getresponse()
        body = response.read().decode()
        conn.close()
        check(response.status == 200, f"{command}: {response.status} {body}")
        return json.loads(body)

    def set_limit(self, limit):
        settings = self.call("get_settings")
        settings["max_concurrent"] = limit
        self.call("save_settings", {"settings": settings})


def snapshot(folder):
    """Every file of the folder with its bytes and its change time."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.stat(path)
        with open(path, "rb") as f:
            found[name] = (f.read(), info.st_mtime_ns, info.st_ctime_ns, info.st_ino)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.realpath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="tessaro-instance-")
    bridges = []
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   TESSARO_LOG="off")
        folder = os.path.join(home, ".local", "share", "TessaroDownloader")
        taken = f"Tessaro下载器 已在运行（数据目录 {folder} 已被另一个实例占用）\n"

        first = Bridge(binary, env)
        bridges.append(first)
        first.set_limit(3)
        before = snapshot(folder)
        check("settings.json" in before, f"the first bridge saved no settings: {list(before)}")

        second = subprocess.run([binary, "--serve", "--port", "0"], env=env,
                                capture_output=True, text=True, timeout=60)
        check(second.returncode == 1, f"second bridge: exit status {second.returncode}")
        check(second.stderr == taken, f"second bridge: stderr {second.stderr!r}")
        check(second.stdout == "", f"second bridge: stdout {second.stdout!r}")
        check(snapshot(folder) == before, "the second bridge changed the data folder")

        check(first.call("get_settings")["max_concurrent"] == 3, "the first bridge lost its settings")
        first.set_limit(4)

        first.process.send_signal(signal.SIGKILL)
        first.process.wait()
        third = Bridge(binary, env)
        bridges.append(third)
        check(third.call("get_settings")["max_concurrent"] == 4,
              "the next start did not read what the killed one saved")
        third.process.send_signal(signal.SIGTERM)
        status = third.process.wait(timeout=60)
        check(status == 0, f"third bridge: exit status {status} after SIGTERM")
        print("ok: the second bridge was turned away; the folder is free after SIGKILL")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        for bridge in bridges:
            if bridge.process.poll() is None:
                bridge.process.kill()
                bridge.process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
