#!/usr/bin/env python3
"""Settings and history survive the application being killed at any moment.

Starts `tessaro --serve --port 0` on a data folder of its own and, from several
connections at once, drives settings saves and history changes (downloads that
end and are recorded, deletions, clearing) through the browser bridge, then
kills it with SIGKILL at a random moment while some of them are still under
way. That happens RUNS times; OPERATIONS calls are spread over the runs.

After every kill both files must parse, and each must hold what the last
answered change left there or what a later change, one still under way at the
kill, made of it: never older, never torn. The history starts close to its
cap, so its saves are large and downloads push the oldest entries out. Only the order in which this script
saw things is used to call one change older than another: a change is older
than another when its answer (for a download: its last event) arrived before
the other was sent. A download's last event does not wait for the drive, so a
download that ended before the kill is either in history.json or still in
queue.json, which the next start would carry on from; never in neither.
The next start must then read exactly what the two files hold, never a
leftover settings.tmp or history.tmp: where the kill left none, a decoy one is
put there that would show if it were read.

usage: crash_consistency.py TESSARO_BINARY
environment:
  TESSARO_CRASH_SEED  seed of the random choices (operations, kill moments);
                      printed at the start so that a failure can be replayed.
                      The backend's own timing is not replayed, only the
                      script's choices.
"""

import http.client
import json
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

RUNS = 50
OPERATIONS = 1000
HISTORY_CAP = 500
# Starting near the cap makes every history save a large write and lets the
# downloads push the oldest entries out.
SEED_HISTORY = 490
# How many calls are under way at once.
CONNECTIONS = 4
ENDED = ("completed", "failed", "cancelled")
STATUSES = ("pending", "running", "postprocessing") + ENDED
READY_PREFIX = "Tessaro下载器: http://127.0.0.1:"
MODE_LABEL = "视频 · best · mp4"

# A stand-in for yt-dlp: answers --version, prints a destination and a few
# progress lines and exits 0, so a download ends within milliseconds.
STAND_IN = """#!/bin/sh
for arg in "$@"; do
  if [ "$arg" = "--version" ]; then echo 2024.01.01; exit 0; fi
done
echo "[download] Destination: $HOME/Downloads/Tessaro/clip.mp4"
echo "[download]  50.0% of    1.00MiB at    1.00MiB/s ETA 00:01"
echo "[download] 100% of    1.00MiB in 00:00:01 at 1.00MiB/s"
"""


class Failure(Exception):
    """A check that did not hold; the message says what was found."""


class Change:
    """One change this script asked for, with the moments it saw.

    `sent` is taken before the request leaves, `acked` when the answer (for a
    download: its last event) arrived, None while it had not."""

    def __init__(self, kind, sent, **fields):
        self.kind = kind
        self.sent = sent
        self.acked = None
        self.__dict__.update(fields)


def older(a, b):
    """a certainly happened before b: a was acknowledged before b was sent."""
    return a.acked is not None and a.acked < b.sent


class Backend:
    def __init__(self, binary, home, log):
        env = dict(os.environ)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        env.pop("TESSARO_LOG", None)
        self.process = subprocess.Popen(
            [binary, "--serve", "--port", "0"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=log,
        )
        while True:
            line = self.process.stdout.readline()
            if not line:
                self.kill()
                raise Failure("tessaro --serve ended before printing its address")
            text = line.decode("utf-8", "replace").strip()
            if text.startswith(READY_PREFIX):
                address, _, self.token = text[len(READY_PREFIX):].partition("/#token=")
                self.port = int(address)
                break
        # Keep draining, so the backend can never block on a full pipe.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for _ in self.process.stdout:
            pass

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def headers(self):
        return {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"}

    def call(self, conn, command, args=None):
        """(status, parsed body); raises OSError or HTTPException once the backend is gone."""
        conn.request("POST", f"/ipc/{command}", body=json.dumps(args or {}), headers=self.headers())
        res = conn.getresponse()
        return res.status, json.loads(res.read())

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=20)


class Events:
    """GET /events in a thread of its own: when each task's last event arrived."""

    def __init__(self, backend):
        self.ended = {}  # task id -> (moment, status)
        self.lock = threading.Lock()
        self.conn = backend.connection()
        self.conn.request("GET", "/events", headers=backend.headers())
        self.res = self.conn.getresponse()
        if self.res.status != 200:
            raise Failure(f"GET /events answered {self.res.status}")
        # The backend listens before it writes the head, so nothing is missed.
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        name, data = "message", []
        try:
            while True:
                raw = self.res.readline()
                if not raw:
                    return
                line = raw.decode("utf-8").rstrip("\r\n")
                if line == "":
                    # One message carries the events of about a frame, in order.
                    if name == "batch" and data:
                        for event, update in json.loads("\n".join(data)):
                            if event == "download://progress" and update["status"] in ENDED:
                                with self.lock:
                                    self.ended.setdefault(update["task_id"], (time.monotonic(), update["status"]))
                    name, data = "message", []
                elif line.startswith("event:"):
                    name = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].lstrip(" "))
        except (OSError, http.client.HTTPException, ValueError):
            return  # the backend was killed

    def ended_at(self, task_id):
        with self.lock:
            return self.ended.get(task_id)


def history_item_problem(item):
    """Why `item` is not a history entry as the backend writes it, or None."""
    if not isinstance(item, dict):
        return "an element is not an object"
    kinds = {
        "id": (str,), "url": (str,), "title": (str,), "thumbnail": (str, type(None)),
        "output_path": (str, type(None)), "status": (str,), "mode": (str,),
        "created_at": (int,), "finished_at": (int, type(None)),
    }
    for key, allowed in kinds.items():
        if key not in item:
            return f"an element lacks {key!r}"
        if not isinstance(item[key], allowed) or isinstance(item[key], bool):
            return f"{key!r} of an element has the wrong type"
    if item["status"] not in STATUSES:
        return f"status {item['status']!r}"
    return None


def read_json(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        return json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        shown = raw[:120] + (b" ... " + raw[-120:] if len(raw) > 240 else b"")
        raise Failure(f"{os.path.basename(path)} does not parse ({e}); {len(raw)} bytes: {shown!r}")


class Run:
    """One start of the backend, the calls made to it and the kill."""

    def __init__(self, index, rng, settings, history):
        self.index = index
        self.rng = rng
        self.lock = threading.Lock()
        start = time.monotonic()
        # What the files held at the start counts as acknowledged long before
        # anything of this run; a history entry further down is older still.
        base = Change("settings", start - 2e6, value=settings)
        base.acked = base.sent
        self.saves = [base]
        self.items = {}  # url -> Change of the download, or of an entry found at the start
        for position, item in enumerate(history):
            entry = Change("entry", start - 1e6 - position, item=item)
            entry.acked = entry.sent
            self.items[item["url"]] = entry
        self.deletes = []
        self.clears = []
        self.settings = settings
        self.present = [item["id"] for item in history]  # acknowledged, not yet asked to delete

    # -- the calls -------------------------------------------------------------

    def operations(self, count):
        kinds = self.rng.choices(
            ["save", "download", "delete", "delete_missing", "clear"],
            # Clearing is rare, so the history spends part of the test near
            # its cap (large saves, the oldest entries pushed out) and the
            # rest small.
            weights=[45, 36, 15, 2, 0.6],
            k=count,
        )
        # Every random choice is drawn here, in one thread, so that a seed
        # replays them; only which entry a deletion finds depends on timing.
        ops = queue.Queue()
        for number, kind in enumerate(kinds):
            ops.put((number, kind, {
                "speed_limit": self.rng.choice([None, "2M", f"{number + 1}K"]),
                "pick": self.rng.random(),
                "missing": str(uuid.UUID(int=self.rng.getrandbits(128), version=4)),
            }))
        return ops

    def perform(self, backend, events, conn, number, kind, drawn):
        if kind == "save":
            value = dict(self.settings)
            value["filename_template"] = f"%(title)s-第{self.index}轮-{number}.%(ext)s"
            value["speed_limit"] = drawn["speed_limit"]
            change = self._begin("save", value=value)
            status, body = backend.call(conn, "save_settings", {"settings": value})
            self._answer(change, status, body, "save_settings")
        elif kind == "download":
            url = f"https://media.example/watch?v=r{self.index}n{number}"
            change = self._begin("download", url=url, title=f"第{self.index}轮 第{number}个", id=None)
            request = {
                "url": url, "title": change.title, "thumbnail": None,
                "mode": {"kind": "video", "quality": "best", "container": "mp4"},
                "output_dir": self.settings["output_dir"], "filename_template": "%(title)s.%(ext)s",
                "subtitles": {"enabled": False, "auto_generated": False, "embed": False, "languages": []},
                "embed_metadata": False, "embed_thumbnail": False, "write_thumbnail": False,
                "speed_limit": None, "proxy": None, "cookies_from_browser": None,
                "playlist_items": None, "extra_args": [],
            }
            status, body = backend.call(conn, "start_download", {"request": request})
            if status != 200 or not isinstance(body, str):
                raise Failure(f"start_download answered {status}: {body}")
            change.id = body  # its acknowledgement is the last event, not this answer
        elif kind in ("delete", "delete_missing"):
            target = drawn["missing"]
            if kind == "delete":
                with self.lock:
                    if self.present:
                        target = self.present.pop(int(drawn["pick"] * len(self.present)))
            change = self._begin("delete", target=target)
            status, body = backend.call(conn, "delete_history_item", {"id": target})
            self._answer(change, status, body, "delete_history_item")
        else:
            change = self._begin("clear")
            status, body = backend.call(conn, "clear_history")
            self._answer(change, status, body, "clear_history")
        # Downloads that ended since become entries that may be deleted.
        with self.lock:
            for change in self.items.values():
                if change.kind == "download" and change.acked is None and change.id:
                    ended = events.ended_at(change.id)
                    if ended:
                        change.acked, change.status = ended
                        self.present.append(change.id)

    def _begin(self, kind, **fields):
        with self.lock:
            change = Change(kind, time.monotonic(), **fields)
            if kind == "save":
                self.saves.append(change)
            elif kind == "download":
                self.items[fields["url"]] = change
            elif kind == "delete":
                self.deletes.append(change)
            else:
                self.clears.append(change)
            return change

    def _answer(self, change, status, body, command):
        if status != 200 or body is not None:
            raise Failure(f"{command} answered {status}: {body}")
        change.acked = time.monotonic()

    def drive(self, backend, count, kill_delay):
        """Makes `count` calls over CONNECTIONS connections, kills the backend
        `kill_delay` seconds after the last one went out; the failures of the
        callers other than a lost connection."""
        events = Events(backend)
        ops = self.operations(count)
        all_sent = threading.Event()
        sent = [0]
        problems = []

        def caller():
            conn = backend.connection()
            try:
                while True:
                    try:
                        number, kind, drawn = ops.get_nowait()
                    except queue.Empty:
                        return
                    with self.lock:
                        sent[0] += 1
                        if sent[0] == count:
                            all_sent.set()
                    self.perform(backend, events, conn, number, kind, drawn)
            except (OSError, http.client.HTTPException, ValueError):
                pass  # the kill came first
            except Failure as e:
                problems.append(str(e))
                all_sent.set()
            finally:
                conn.close()

        callers = [threading.Thread(target=caller, daemon=True) for _ in range(CONNECTIONS)]
        for thread in callers:
            thread.start()
        if count == 0:
            all_sent.set()
        all_sent.wait(60)
        time.sleep(kill_delay)
        backend.kill()
        for thread in callers:
            thread.join(30)
        events.thread.join(30)
        events.conn.close()
        # Last events that came in after the last call was answered.
        for change in self.items.values():
            if change.kind == "download" and change.acked is None and change.id:
                ended = events.ended_at(change.id)
                if ended:
                    change.acked, change.status = ended
        return problems

    # -- the checks after the kill ------------------------------------------------

    def check_settings(self, found):
        by_template = {s.value["filename_template"]: s for s in self.saves}
        made = by_template.get(found.get("filename_template") if isinstance(found, dict) else None)
        if made is None or made.value != found:
            raise Failure(f"settings.json holds settings that were never saved: {found}")
        newer = [s for s in self.saves if older(made, s) and s.acked is not None]
        if newer:
            raise Failure(
                f"settings.json holds {made.value['filename_template']!r}, but the save of "
                f"{newer[-1].value['filename_template']!r}, sent after that one was answered, "
                "was answered before the kill"
            )
        return made

    def check_history(self, found, queued):
        if not isinstance(found, list):
            raise Failure("history.json does not hold an array")
        for item in found:
            problem = history_item_problem(item)
            if problem:
                raise Failure(f"history.json: {problem}: {item}")
        ids = [item["id"] for item in found]
        if len(set(ids)) != len(ids):
            raise Failure("history.json holds an entry twice")
        if len(found) > HISTORY_CAP:
            raise Failure(f"history.json holds {len(found)} entries, more than {HISTORY_CAP}")

        entries = []
        for item in found:
            change = self.items.get(item["url"])
            if change is None:
                raise Failure(f"history.json holds an entry nobody made: {item}")
            if change.kind == "entry":
                if item != change.item:
                    raise Failure(f"an entry changed on its own: {change.item} became {item}")
            elif (change.id not in (None, item["id"]) or item["title"] != change.title
                  or item["status"] != "completed" or item["mode"] != MODE_LABEL):
                raise Failure(f"history.json holds {item} for the download of {change.url}")
            entries.append(change)

        # Newest first: no entry may come before one that was certainly added after it.
        latest_sent = float("-inf")
        for change in reversed(entries):
            if older(change, _at(latest_sent)):
                raise Failure(f"history.json lists {_name(change)} before an entry added after it")
            latest_sent = max(latest_sent, change.sent)

        present = {id(change) for change in entries}
        for delete in self.deletes:
            if delete.acked is not None and delete.target in ids:
                raise Failure(f"history.json still holds {delete.target}, whose deletion was answered")
        for clear in self.clears:
            if clear.acked is None:
                continue
            for change in entries:
                if older(change, clear):
                    raise Failure(f"history.json still holds {_name(change)}, cleared by an answered clear_history")

        deletes_sent = {delete.target for delete in self.deletes}
        for change in self.items.values():
            if change.acked is None or id(change) in present:
                continue
            if _id(change) in deletes_sent:
                continue
            if change.kind == "download" and change.id in queued:
                continue
            if any(not older(clear, change) for clear in self.clears):
                continue
            # Pushed out by newer entries: then none older than it is left,
            # and only deletions can have made room since.
            pushed_out = not any(older(other, change) for other in entries) and (
                len(found) + len(self.deletes) >= HISTORY_CAP
            )
            if not pushed_out:
                raise Failure(f"history.json lacks {_name(change)}, which was recorded before the kill")

    def summary(self, found_settings):
        in_flight = sum(1 for s in self.saves if s.acked is None)
        downloads = [c for c in self.items.values() if c.kind == "download"]
        return (
            f"saves {len(self.saves) - 1} ({in_flight} unanswered), downloads {len(downloads)} "
            f"({sum(1 for c in downloads if c.acked is None)} not ended), deletions {len(self.deletes)}, "
            f"clears {len(self.clears)}; settings.json from "
            f"{'the start' if found_settings is self.saves[0] else 'a save of this run'}"
        )


def _at(moment):
    return Change("moment", moment)


def _id(change):
    return change.item["id"] if change.kind == "entry" else change.id


def _name(change):
    return f"the entry {_id(change)} ({change.item['url'] if change.kind == 'entry' else change.url})"


def seed_history(rng, count):
    now = int(time.time())
    return [
        {
            "id": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
            "url": f"https://media.example/watch?v=seed{n}",
            "title": f"早先的下载 {n}",
            "thumbnail": None,
            "output_path": f"/tmp/seed{n}.mp4",
            "status": rng.choice(ENDED),
            "mode": MODE_LABEL,
            "created_at": now - 10 * n - 5,
            "finished_at": now - 10 * n,
        }
        for n in range(count)
    ]


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)


def split(total, parts, rng):
    """`total` operations over `parts` runs, each between half and one and a half of the mean."""
    mean = total // parts
    counts = [mean] * parts
    for _ in range(total - mean * parts):
        counts[rng.randrange(parts)] += 1
    for _ in range(parts * 4):
        a, b = rng.randrange(parts), rng.randrange(parts)
        move = rng.randrange(mean // 2 + 1)
        if counts[a] - move >= mean // 2 and counts[b] + move <= mean * 3 // 2:
            counts[a] -= move
            counts[b] += move
    return counts


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.realpath(sys.argv[1])
    seed = int(os.environ.get("TESSARO_CRASH_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"seed {seed} (replay with TESSARO_CRASH_SEED={seed})", flush=True)
    rng = random.Random(seed)

    home = tempfile.mkdtemp(prefix="tessaro-crash-")
    data = os.path.join(home, "data", "TessaroDownloader")
    os.makedirs(data)
    settings_path = os.path.join(data, "settings.json")
    history_path = os.path.join(data, "history.json")
    queue_path = os.path.join(data, "queue.json")
    stand_in = os.path.join(home, "yt-dlp-stand-in")
    with open(stand_in, "w") as f:
        f.write(STAND_IN)
    os.chmod(stand_in, 0o755)
    log_path = os.path.join(home, "backend.log")

    settings = {
        "output_dir": os.path.join(home, "Downloads", "Tessaro"),
        "filename_template": "%(title)s.%(ext)s",
        "default_quality": "1080",
        "default_container": "mp4",
        "default_audio_format": "mp3",
        "theme": "system",
        "language": "zh-CN",
        "speed_limit": None,
        "proxy": None,
        "cookies_from_browser": None,
        "max_concurrent": CONNECTIONS,
        "embed_metadata": True,
        "embed_thumbnail": False,
        "write_thumbnail": False,
        "ytdlp_path": stand_in,
        "ffmpeg_path": None,
    }
    history = seed_history(rng, SEED_HISTORY)
    write_json(settings_path, settings)
    write_json(history_path, history)

    counts = split(OPERATIONS, RUNS, rng)
    started = time.monotonic()
    leftovers = decoys = 0
    ok = False
    try:
        with open(log_path, "ab") as log:
            for index in range(RUNS + 1):
                backend = Backend(binary, home, log)
                # The start must read exactly what the files hold, never a .tmp.
                conn = backend.connection()
                for command, expected in (("get_settings", settings), ("get_history", history)):
                    status, body = backend.call(conn, command)
                    if status != 200 or body != expected:
                        backend.kill()
                        raise Failure(
                            f"start {index + 1}: {command} does not give what the file holds "
                            f"({status}: {json.dumps(body, ensure_ascii=False)[:300]})"
                        )
                conn.close()
                if index == RUNS:
                    if backend.stop() != 0:
                        raise Failure("the last start did not end cleanly on SIGTERM")
                    break

                run = Run(index + 1, rng, settings, history)
                # Most kills come while the last calls are being answered; some
                # later, while downloads are ending or after all is quiet.
                delay = rng.uniform(0, 0.01) if rng.random() < 0.7 else rng.uniform(0.01, 0.15)
                problems = run.drive(backend, counts[index], delay)
                if problems:
                    raise Failure(f"run {index + 1}: {problems[0]}")

                for path in (settings_path, history_path):
                    if os.path.exists(path[: -len("json")] + "tmp"):
                        leftovers += 1
                try:
                    found_settings = run.check_settings(read_json(settings_path))
                    found_history = read_json(history_path)
                    # The downloads under way at the kill, written at every
                    # start and end of one: whole, like the other two files.
                    found_queue = read_json(queue_path) if os.path.exists(queue_path) else []
                    if not isinstance(found_queue, list):
                        raise Failure("queue.json does not hold an array")
                    queued = {entry.get("id") for entry in found_queue if isinstance(entry, dict)}
                    run.check_history(found_history, queued)
                except Failure as e:
                    raise Failure(f"run {index + 1}, killed {delay * 1000:.1f} ms after its last call was taken up: {e}")
                print(f"run {index + 1:2}: {counts[index]:2} calls; {run.summary(found_settings)}; "
                      f"history {len(found_history)} entries", flush=True)
                settings, history = found_settings.value, found_history
                # The next start would carry on with those downloads, and they
                # belong to no run of this script's model of the history.
                if os.path.exists(queue_path):
                    os.remove(queue_path)

                # A .tmp that the next start would show if it read it.
                decoy_settings = dict(settings, filename_template="%(title)s-诱饵.%(ext)s")
                decoy_entry = dict(seed_history(rng, 1)[0], url="https://media.example/decoy")
                for path, decoy in (
                    (settings_path[:-4] + "tmp", decoy_settings),
                    (history_path[:-4] + "tmp", [decoy_entry] + history),
                ):
                    if not os.path.exists(path) and rng.random() < 0.5:
                        write_json(path, decoy)
                        decoys += 1
        ok = True
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        print(f"seed {seed}; data kept in {home}", file=sys.stderr)
        try:
            with open(log_path, encoding="utf-8", errors="replace") as f:
                tail = f.read()[-2000:]
            if tail:
                print(f"backend log (end):\n{tail}", file=sys.stderr)
        except OSError:
            pass
    finally:
        if ok:
            shutil.rmtree(home, ignore_errors=True)
    if ok:
        print(f"{RUNS} kills, {OPERATIONS} calls, {leftovers} leftover .tmp files and {decoys} decoys "
              f"ignored at the next start; {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
