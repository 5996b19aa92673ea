"""The background application's memory after it synced one change: the real program, headless.

The app starts without a display (so it runs headless), sets up its folder watches and syncs
once (the crates are in place, so that sync reads everything and changes nothing); one new
audio file then makes it sync again; once that sync has finished and the app has been quiet for
a while, its resident size (VmRSS) and its peak (VmHWM) are read from /proc. Used by runner.py.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

MB = 1024 * 1024


class AppMemory:
    def __init__(self, idle_bytes, settled_bytes, peak_bytes, sync_seconds, idle_cpu):
        self.idle_bytes = idle_bytes        # watching, after the start's sync, before the change
        self.idle_cpu = idle_cpu            # share of one core used meanwhile, over IDLE_SECONDS
        self.settled_bytes = settled_bytes  # a while after the sync finished
        self.peak_bytes = peak_bytes        # largest resident size of the process's life
        self.sync_seconds = sync_seconds    # new file written -> "Sync finished" logged


def read_status(pid):
    """VmRSS and VmHWM of a live process, in bytes."""
    values = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) * 1024
    return values["VmRSS"], values["VmHWM"]


# Long enough for a few rounds of what the app looks at every 2 s while it waits.
IDLE_SECONDS = 10.0


def cpu_seconds(pid):
    """User and system time of a live process so far."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def folder_of_a_crate(root, subcrates):
    """A folder under `root` with audio files whose crate is in Subcrates, so that a new file
    there changes that crate (some folders' crates are left out as case collisions)."""
    for name in sorted(os.listdir(subcrates)):
        folder = os.path.join(root, *name[:-len(".crate")].split("%%"))
        if os.path.isdir(folder) and any(f.endswith(".mp3") for f in os.listdir(folder)):
            return folder
    raise RuntimeError(f"no folder under {root} has a crate in {subcrates}")


class LogWatch:
    """Lines the app appends to its log from now on."""

    def __init__(self, path):
        self.path = path
        self.start = os.path.getsize(path) if os.path.exists(path) else 0

    def count(self, text):
        if not os.path.exists(self.path):
            return 0
        with open(self.path, "rb") as f:
            f.seek(self.start)
            return f.read().decode(errors="replace").count(text)

    def wait_for(self, text, times, limit, process):
        deadline = time.monotonic() + limit
        while self.count(text) < times:
            if process.poll() is not None:
                raise RuntimeError(f"the background app ended ({process.returncode}) before "
                                   f"logging {text!r}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the background app did not log {text!r} within {limit} s")
            time.sleep(0.05)


def measure(tarvel, library, settle_seconds=5.0, limit_seconds=600.0):
    """Starts the app on `library` (crates already synced), adds one track, and reads its memory
    once the sync it makes has settled. The track is removed again and the library synced back."""
    app_folder = os.path.join(library["appdata"], "Tarvel Pro")
    config_path = os.path.join(app_folder, "config.json")
    with open(config_path, encoding="utf-8") as f:
        original_config = f.read()
    config = json.loads(original_config)
    config["debounce_seconds"] = 1
    with open(config_path, "w", encoding="utf-8") as f:
        json.dump(config, f, indent=2)

    runtime = tempfile.mkdtemp(prefix="tarvel-bench-runtime.")
    env = dict(library["env"], XDG_RUNTIME_DIR=runtime)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    new_track = os.path.join(folder_of_a_crate(library["roots"][0], library["subcrates"]),
                             "bench new track.mp3")
    log = LogWatch(os.path.join(app_folder, "tarvel.log"))
    process = subprocess.Popen([tarvel], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        log.wait_for("Tarvel running", 1, limit_seconds, process)
        log.wait_for("watching ", len(library["roots"]), limit_seconds, process)
        log.wait_for("Sync finished: no changes", 1, limit_seconds, process)  # the start's
        time.sleep(1.0)
        idle_from = cpu_seconds(process.pid)
        time.sleep(IDLE_SECONDS)
        idle_cpu = (cpu_seconds(process.pid) - idle_from) / IDLE_SECONDS
        idle, _ = read_status(process.pid)
        written = time.monotonic()
        with open(new_track, "wb") as f:
            f.truncate(4 * MB)
        log.wait_for("Sync finished: ", 2, limit_seconds, process)
        if log.count("Sync finished: no changes") > 1:
            raise RuntimeError("the background app's sync found no change to make")
        sync_seconds = time.monotonic() - written
        time.sleep(settle_seconds)
        settled, peak = read_status(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        with open(config_path, "w", encoding="utf-8") as f:
            f.write(original_config)
        if os.path.exists(new_track):
            os.remove(new_track)
        shutil.rmtree(runtime, ignore_errors=True)
    subprocess.run([tarvel, "--sync-now"], env=library["env"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return AppMemory(idle, settled, peak, sync_seconds, idle_cpu)
